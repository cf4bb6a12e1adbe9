#include <windows.h>

#include "build_settings.h"
#include "core/wide_windows.h"
#include "install/install.h"
#include "sys/known_folder_windows.h"

namespace velmaro {

std::string installDir() {
    // The environment only in a test build; the system's own folder otherwise.
    std::string base =
        build::kTestSeams ? narrow(envVar(L"ProgramFiles")) : knownFolder(FOLDERID_ProgramFiles);
    if (base.empty())
        base = "C:\\Program Files";
    return base + "\\VELMARO VPN";
}

std::string installedExe() {
    return installDir() + "\\velmaro-vpn.exe";
}

namespace {
std::wstring absolutePath(const std::string& path) {
    const std::wstring w = widen(path);
    if (w.empty())
        return {};
    DWORD n = ::GetFullPathNameW(w.c_str(), 0, nullptr, nullptr);
    if (n == 0)
        return {};
    std::wstring out(n, L'\0');
    n = ::GetFullPathNameW(w.c_str(), n, out.data(), nullptr);
    if (n == 0 || n >= out.size())
        return {};
    out.resize(n);
    return out;
}
} // namespace

bool sameFile(const std::string& a, const std::string& b) {
    const std::wstring x = absolutePath(a), y = absolutePath(b);
    if (x.empty() || y.empty())
        return false;
    return ::CompareStringOrdinal(x.c_str(), static_cast<int>(x.size()), y.c_str(),
                                  static_cast<int>(y.size()), TRUE) == CSTR_EQUAL;
}

} // namespace velmaro
