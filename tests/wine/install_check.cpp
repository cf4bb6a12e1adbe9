// The install's Wine end-to-end check tool (install.sh). Each subcommand prints what the
// system holds, for the script to compare:
//   entry        the uninstall entry's values in their stored order, "name=type:data" (64-bit
//                view), or "absent"
//   shortcut     the Start-menu shortcut's target and working folder read back through the
//                shell's link object, or "absent"
//   hold-service NAME   opens the service for its status only, as a user's interface does, prints
//                "held" and keeps the handle until it is ended
//   add-service NAME auto|demand COMMAND   creates an own-process service of that start type
//                (as the helper registers the tunnel's), or prints the error
//   mark PATH    writes an empty file at PATH (a stand-in service that leaves a trace of its
//                start)
//   hold-file PATH      opens the file without letting anyone delete or rename it (a copy in
//                use), prints "held" and keeps it open until it is ended
//   resources EXE  the executable's icon groups and manifests ("icons=N", "manifests=N") and
//                the text of its manifest
#include <windows.h>

#include <objbase.h>
#include <shlobj.h>
#include <shobjidl.h>

#include <iostream>
#include <string>

#include "core/wide_windows.h"
#include "sys/win_handles_windows.h"

using namespace velmaro;

namespace {
int entry() {
    HKEY raw = nullptr;
    if (::RegOpenKeyExW(HKEY_LOCAL_MACHINE,
                        L"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\VELMAROVPN", 0,
                        KEY_READ | KEY_WOW64_64KEY, &raw) != ERROR_SUCCESS) {
        std::cout << "absent\n";
        return 0;
    }
    RegKey key(raw);
    for (DWORD i = 0;; ++i) {
        wchar_t name[256];
        DWORD nameLen = 256, type = 0;
        BYTE data[4096];
        DWORD dataLen = sizeof data;
        if (::RegEnumValueW(key.get(), i, name, &nameLen, nullptr, &type, data, &dataLen) !=
            ERROR_SUCCESS)
            break;
        std::cout << narrow(name) << "=";
        if (type == REG_SZ)
            std::cout << "sz:" << narrow(reinterpret_cast<const wchar_t*>(data)) << "\n";
        else if (type == REG_DWORD)
            std::cout << "dword:" << *reinterpret_cast<const DWORD*>(data) << "\n";
        else
            std::cout << "type" << type << "\n";
    }
    return 0;
}

int shortcut() {
    PWSTR folder = nullptr;
    if (FAILED(::SHGetKnownFolderPath(FOLDERID_CommonPrograms, 0, nullptr, &folder)))
        return 1;
    std::wstring path = std::wstring(folder) + L"\\VELMARO VPN.lnk";
    ::CoTaskMemFree(folder);
    if (::GetFileAttributesW(path.c_str()) == INVALID_FILE_ATTRIBUTES) {
        std::cout << "absent\n";
        return 0;
    }
    ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    IShellLinkW* link = nullptr;
    IPersistFile* file = nullptr;
    if (FAILED(::CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                                  reinterpret_cast<void**>(&link))) ||
        FAILED(link->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&file))) ||
        FAILED(file->Load(path.c_str(), STGM_READ))) {
        std::cout << "unreadable\n";
        return 1;
    }
    wchar_t target[MAX_PATH] = {}, dir[MAX_PATH] = {}, args[MAX_PATH] = {};
    link->GetPath(target, MAX_PATH, nullptr, SLGP_RAWPATH);
    link->GetWorkingDirectory(dir, MAX_PATH);
    link->GetArguments(args, MAX_PATH);
    std::cout << "target=" << narrow(target) << "\nworkdir=" << narrow(dir)
              << "\nargs=" << narrow(args) << "\n";
    file->Release();
    link->Release();
    ::CoUninitialize();
    return 0;
}
int held() {
    std::cout << "held" << std::endl;
    ::Sleep(INFINITE);
    return 0;
}

int holdService(const std::wstring& name) {
    ScHandle scm(::OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT));
    ScHandle svc(scm ? ::OpenServiceW(scm.get(), name.c_str(), SERVICE_QUERY_STATUS) : nullptr);
    if (!svc) {
        std::cout << "error: " << ::GetLastError() << "\n";
        return 1;
    }
    return held();
}

int addService(const std::wstring& name, const std::wstring& start, const std::wstring& command) {
    ScHandle scm(
        ::OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT | SC_MANAGER_CREATE_SERVICE));
    ScHandle svc(
        scm ? ::CreateServiceW(scm.get(), name.c_str(), name.c_str(), SERVICE_QUERY_STATUS,
                               SERVICE_WIN32_OWN_PROCESS,
                               start == L"auto" ? SERVICE_AUTO_START : SERVICE_DEMAND_START,
                               SERVICE_ERROR_NORMAL, command.c_str(), nullptr, nullptr, nullptr,
                               nullptr, nullptr)
            : nullptr);
    if (!svc) {
        std::cout << "error: " << ::GetLastError() << "\n";
        return 1;
    }
    std::cout << "created\n";
    return 0;
}

int mark(const std::wstring& path) {
    UniqueHandle f(::CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                 FILE_ATTRIBUTE_NORMAL, nullptr));
    return f.valid() ? 0 : 1;
}

int holdFile(const std::wstring& path) {
    UniqueHandle f(::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                 OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!f.valid()) {
        std::cout << "error: " << ::GetLastError() << "\n";
        return 1;
    }
    return held();
}
BOOL CALLBACK countName(HMODULE, LPCWSTR, LPWSTR, LONG_PTR count) {
    ++*reinterpret_cast<int*>(count);
    return TRUE;
}

BOOL CALLBACK countLanguage(HMODULE, LPCWSTR, LPCWSTR, WORD, LONG_PTR count) {
    ++*reinterpret_cast<int*>(count);
    return TRUE;
}

int resources(const wchar_t* exe) {
    HMODULE m =
        ::LoadLibraryExW(exe, nullptr, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
    if (!m) {
        std::cout << "unreadable\n";
        return 1;
    }
    int icons = 0, manifests = 0;
    ::EnumResourceNamesW(m, RT_GROUP_ICON, countName, reinterpret_cast<LONG_PTR>(&icons));
    // Every language of manifest 1: a second one would be a toolchain's default beside ours.
    ::EnumResourceLanguagesW(m, RT_MANIFEST, MAKEINTRESOURCEW(1), countLanguage,
                             reinterpret_cast<LONG_PTR>(&manifests));
    std::cout << "icons=" << icons << "\nmanifests=" << manifests << "\n";
    if (HRSRC r = ::FindResourceW(m, MAKEINTRESOURCEW(1), RT_MANIFEST)) {
        HGLOBAL g = ::LoadResource(m, r);
        const char* text = static_cast<const char*>(::LockResource(g));
        std::cout << std::string(text, ::SizeofResource(m, r)) << "\n";
    }
    ::FreeLibrary(m);
    return 0;
}
} // namespace

int wmain(int argc, wchar_t** argv) {
    const std::wstring cmd = argc > 1 ? argv[1] : L"";
    if (cmd == L"entry")
        return entry();
    if (cmd == L"shortcut")
        return shortcut();
    if (cmd == L"hold-service" && argc > 2)
        return holdService(argv[2]);
    if (cmd == L"add-service" && argc > 4)
        return addService(argv[2], argv[3], argv[4]);
    if (cmd == L"mark" && argc > 2)
        return mark(argv[2]);
    if (cmd == L"hold-file" && argc > 2)
        return holdFile(argv[2]);
    if (cmd == L"resources" && argc > 2)
        return resources(argv[2]);
    std::cerr << "usage: install_check entry|shortcut|hold-service NAME|hold-file PATH|resources EXE\n";
    return 2;
}
