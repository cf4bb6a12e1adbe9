// The Start-menu shortcut, made through the shell's own link object, so that no path ever
// becomes part of a command.
#include <windows.h>

#include <objbase.h>
#include <objidl.h>
#include <shlobj.h>
#include <shobjidl.h>

#include <thread>

#include "core/wide_windows.h"
#include "install/install.h"
#include "install/install_platform.h"
#include "install/shell32_windows.h"

namespace velmaro {

namespace {
Result<std::wstring> commonProgramsFolder() {
    const auto fn = shell32().shGetKnownFolderPath;
    if (!fn)
        return fail(lastWin32Error());
    PWSTR path = nullptr;
    HRESULT hr = fn(FOLDERID_CommonPrograms, 0, nullptr, &path);
    if (FAILED(hr))
        return fail(win32Error(static_cast<DWORD>(hr)));
    std::wstring out = path;
    ::CoTaskMemFree(path);
    return out;
}

template <class T> struct ComPtr {
    T* p = nullptr;
    ComPtr() = default;
    ComPtr(const ComPtr&) = delete;
    ComPtr& operator=(const ComPtr&) = delete;
    ~ComPtr() {
        if (p)
            p->Release();
    }
};

Status hresult(HRESULT hr) {
    if (FAILED(hr))
        return fail(win32Error(static_cast<DWORD>(hr)));
    return {};
}

Status saveLink(const std::wstring& linkPath, const std::wstring& target,
                const std::wstring& workDir) {
    ComPtr<IShellLinkW> link;
    if (auto r = hresult(::CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER,
                                            IID_IShellLinkW, reinterpret_cast<void**>(&link.p)));
        !r)
        return r;
    if (auto r = hresult(link.p->SetPath(target.c_str())); !r)
        return r;
    if (auto r = hresult(link.p->SetWorkingDirectory(workDir.c_str())); !r)
        return r;
    if (auto r = hresult(link.p->SetArguments(L"")); !r)
        return r;
    ComPtr<IPersistFile> file;
    if (auto r =
            hresult(link.p->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&file.p)));
        !r)
        return r;
    return hresult(file.p->Save(linkPath.c_str(), TRUE));
}

// On a thread of its own, whose COM apartment is ours to open and close whatever the caller's
// thread has already set up.
Status inComApartment(const std::function<Status()>& work) {
    Status out;
    std::thread([&] {
        HRESULT hr = ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
        if (FAILED(hr)) {
            out = hresult(hr);
            return;
        }
        out = work();
        ::CoUninitialize();
    }).join();
    return out;
}

Result<std::wstring> shortcutPath() {
    auto folder = commonProgramsFolder();
    if (!folder)
        return fail(folder.error());
    return *folder + L"\\VELMARO VPN.lnk";
}
} // namespace

Status addShortcut() {
    auto path = shortcutPath();
    if (!path)
        return fail(path.error());
    return inComApartment(
        [&] { return saveLink(*path, widen(installedExe()), widen(installDir())); });
}

Status removeShortcut() {
    auto path = shortcutPath();
    if (!path)
        return fail(path.error());
    if (!::DeleteFileW(path->c_str()))
        return fail(lastWin32Error());
    return {};
}

} // namespace velmaro
