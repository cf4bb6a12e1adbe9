#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include <shellapi.h>

#include "core/wide_windows.h"
#include "main/roles.h"
#include "main/service_detect.h"
#include "sys/dll_search_windows.h"

namespace {
std::string exePath() {
    std::wstring buf(MAX_PATH, L'\0');
    for (;;) {
        DWORD n = ::GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
        if (n == 0)
            return {};
        if (n < buf.size())
            return velmaro::narrow(std::wstring_view(buf.data(), n));
        buf.resize(buf.size() * 2);
    }
}

std::vector<std::string> commandLineArgs() {
    int argc = 0;
    std::unique_ptr<LPWSTR, decltype(&::LocalFree)> argv(
        ::CommandLineToArgvW(::GetCommandLineW(), &argc), &::LocalFree);
    std::vector<std::string> args;
    for (int i = 1; argv && i < argc; ++i)
        args.push_back(velmaro::narrow(argv.get()[i]));
    return args;
}
} // namespace

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
    // Before anything can load a library by name. A system too old for it has no such call
    // and would not start the program at all, so a failure here is left as it is.
    (void)velmaro::restrictDllSearch();
    int code =
        velmaro::velmaroMain(exePath(), commandLineArgs(), velmaro::startedByServiceManager());
    std::fflush(nullptr);
    ::ExitProcess(static_cast<UINT>(code));
}
