#include "sys/known_folder_windows.h"

#include "core/wide_windows.h"

namespace velmaro {

std::string knownFolder(REFKNOWNFOLDERID id) {
    PWSTR path = nullptr;
    const HRESULT hr = ::SHGetKnownFolderPath(id, KF_FLAG_DONT_VERIFY, nullptr, &path);
    std::string out = SUCCEEDED(hr) && path ? narrow(path) : std::string();
    ::CoTaskMemFree(path);
    return out;
}

} // namespace velmaro
