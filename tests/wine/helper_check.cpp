// The helper's Wine end-to-end check tool. Each subcommand does one thing and prints its
// result on standard output, for helper.sh to compare:
//   install EXE               create and start the helper service "VELMAROVPN" ("EXE --helper")
//   uninstall [NAME]          stop a service (default: the helper), print its exit codes and
//                             delete it
//   call CMD [--persist] [--params FILE]   one pipe request; the reply, or "error: TEXT"
//   raw LINE                  send LINE as the request line; print what comes back
//   service NAME              the settings of a service as the manager returns them
//   state NAME                its state and Win32 exit code
//   decrypt FILE PARAMS       the stored configuration's description, and whether its text is
//                             the configuration of the parameters in PARAMS (a JSON file)
//   dacl DIR                  the access list of a directory in SDDL
//   foreground EXE            start "EXE --helper" by hand in a console of this tool, check
//                             that it answers, that the interface's client does not trust
//                             it, press Ctrl-C there and print its exit code
#include <windows.h>

#include <aclapi.h>
#include <sddl.h>

#include <cstdio>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/files.h"
#include "core/tunnel_params.h"
#include "core/wide_windows.h"
#include "helper/service_settings_windows.h"
#include "pipe/pipe_client.h"
#include "pipe/pipe_protocol.h"
#include "pipe/pipe_transport_windows.h"
#include "sys/win_handles_windows.h"
#include "tunnel/config_protect.h"
#include "tunnel/wg_config.h"

using namespace velmaro;

namespace {
constexpr wchar_t kHelperService[] = L"VELMAROVPN";

int usage() {
    std::cerr << "usage: helper_check install|uninstall|call|raw|service|state|decrypt|dacl ...\n";
    return 2;
}

int failWith(const std::string& what, DWORD err = ::GetLastError()) {
    std::cout << "error: " << what << " : " << win32Error(err).text << "\n";
    return 1;
}

bool waitState(SC_HANDLE svc, DWORD want, int seconds, SERVICE_STATUS_PROCESS& st) {
    for (int i = 0; i < seconds * 10; ++i) {
        DWORD need = 0;
        if (!::QueryServiceStatusEx(svc, SC_STATUS_PROCESS_INFO, reinterpret_cast<BYTE*>(&st),
                                    sizeof st, &need))
            return false;
        if (st.dwCurrentState == want)
            return true;
        ::Sleep(100);
    }
    return false;
}

int install(const std::string& exe) {
    ScHandle scm(::OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS));
    if (!scm)
        return failWith("manager");
    std::wstring cmd = commandLineOf(exe, {"--helper"});
    ScHandle svc(::CreateServiceW(scm.get(), kHelperService, L"VELMARO VPN", SERVICE_ALL_ACCESS,
                                  SERVICE_WIN32_OWN_PROCESS, SERVICE_DEMAND_START,
                                  SERVICE_ERROR_NORMAL, cmd.c_str(), nullptr, nullptr, nullptr,
                                  nullptr, nullptr));
    if (!svc)
        return failWith("create");
    // A prefix that has just been created may still hold its service database locked.
    for (int i = 0; !::StartServiceW(svc.get(), 0, nullptr); ++i) {
        if (::GetLastError() != ERROR_SERVICE_DATABASE_LOCKED || i == 100)
            return failWith("start");
        ::Sleep(100);
    }
    SERVICE_STATUS_PROCESS st{};
    if (!waitState(svc.get(), SERVICE_RUNNING, 15, st)) {
        std::cout << "error: state " << st.dwCurrentState << " win32=" << st.dwWin32ExitCode
                  << " specific=" << st.dwServiceSpecificExitCode << "\n";
        return 1;
    }
    std::cout << "running\n";
    return 0;
}

int uninstall(const std::wstring& name) {
    ScHandle scm(::OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS));
    if (!scm)
        return failWith("manager");
    ScHandle svc(::OpenServiceW(scm.get(), name.c_str(), SERVICE_ALL_ACCESS));
    if (!svc) {
        if (::GetLastError() != ERROR_SERVICE_DOES_NOT_EXIST)
            return failWith("open");
        std::cout << "absent\n";
        return 0;
    }
    SERVICE_STATUS s{};
    ::ControlService(svc.get(), SERVICE_CONTROL_STOP, &s);
    SERVICE_STATUS_PROCESS st{};
    bool stopped = waitState(svc.get(), SERVICE_STOPPED, 70, st);
    ::DeleteService(svc.get());
    if (!stopped) {
        std::cout << "error: still in state " << st.dwCurrentState << "\n";
        return 1;
    }
    std::cout << "stopped win32=" << st.dwWin32ExitCode
              << " specific=" << st.dwServiceSpecificExitCode << "\n";
    return 0;
}

int call(const std::vector<std::string>& args) {
    std::string cmd = args.at(0);
    bool persist = false;
    std::optional<TunnelParams> params;
    for (size_t i = 1; i < args.size(); ++i) {
        if (args[i] == "--persist") {
            persist = true;
        } else if (args[i] == "--params" && i + 1 < args.size()) {
            auto text = readFile(args[++i]);
            auto json = nlohmann::json::parse(text.value_or(""), nullptr, false);
            auto p = tunnelParamsFromJson(json);
            if (!text || !p) {
                std::cout << "error: bad params file\n";
                return 2;
            }
            params = *p;
        }
    }
    auto r = pipeCall(cmd, params, persist);
    if (!r) {
        std::cout << "error: " << r.error().text << "\n";
        return 3;
    }
    std::cout << encodeResponse(*r) << "\n";
    return 0;
}

int raw(const std::string& line) {
    auto s = pipeDial(std::chrono::seconds(4));
    if (!s) {
        std::cout << "error: " << s.error().text << "\n";
        return 3;
    }
    (*s)->setDeadline(PipeClock::now() + std::chrono::seconds(60));
    std::string out = line + "\n";
    if (!(*s)->writeAll(out))
        return failWith("write");
    std::string got;
    char buf[4096];
    for (;;) {
        auto n = (*s)->readSome(buf);
        if (!n || *n == 0)
            break;
        got.append(buf, *n);
    }
    std::cout << got;
    return 0;
}

int service(const std::string& name) {
    auto s = queryServiceSettings(name);
    if (!s) {
        std::cout << (s.error().notFound ? "absent" : "error: " + s.error().text) << "\n";
        return s.error().notFound ? 0 : 1;
    }
    std::string deps;
    for (const auto& d : s->dependencies)
        deps += (deps.empty() ? "" : ",") + narrow(d);
    auto opt = [](const auto& v) {
        return v ? std::to_string(static_cast<unsigned long>(*v)) : std::string("unsupported");
    };
    std::cout << "display=" << narrow(s->displayName) << "\n"
              << "type=" << s->type << "\n"
              << "start=" << s->startType << "\n"
              << "error_control=" << s->errorControl << "\n"
              << "command=" << narrow(s->commandLine) << "\n"
              << "dependencies=" << deps << "\n"
              << "account=" << (s->account.empty() ? "LocalSystem" : narrow(s->account)) << "\n"
              << "sid_type=" << opt(s->sidType) << "\n"
              << "delayed_auto_start=" << opt(s->delayedAutoStart) << "\n"
              << "description=" << (s->description ? narrow(*s->description) : "") << "\n";
    return 0;
}

int state(const std::string& name) {
    ScHandle scm(::OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT));
    ScHandle svc(scm ? ::OpenServiceW(scm.get(), widen(name).c_str(), SERVICE_QUERY_STATUS)
                     : nullptr);
    if (!svc) {
        std::cout << "absent\n";
        return 0;
    }
    SERVICE_STATUS_PROCESS st{};
    DWORD need = 0;
    if (!::QueryServiceStatusEx(svc.get(), SC_STATUS_PROCESS_INFO, reinterpret_cast<BYTE*>(&st),
                                sizeof st, &need))
        return failWith("query");
    std::cout << "state=" << st.dwCurrentState << " exit=" << st.dwWin32ExitCode << "\n";
    return 0;
}

int decrypt(const std::string& file, const std::string& paramsFile) {
    auto sealed = readFile(file);
    if (!sealed) {
        std::cout << "error: " << sealed.error().text << "\n";
        return 1;
    }
    auto plain = unprotectMachineData(*sealed);
    if (!plain) {
        std::cout << "error: " << plain.error().text << "\n";
        return 1;
    }
    auto json = nlohmann::json::parse(readFile(paramsFile).value_or(""), nullptr, false);
    auto params = tunnelParamsFromJson(json);
    auto stored = parseWgQuick(plain->data, "velmarovpn");
    auto expected = params ? parseWgQuick(params->WgQuick(), "velmarovpn") : stored;
    bool match = params && stored && expected && *expected == *stored;
    std::cout << "description=" << plain->description << "\n"
              << "content=" << (match ? "match" : "differs") << "\n";
    return 0;
}

int dacl(const std::string& dir) {
    PACL acl = nullptr;
    LocalMem<PSECURITY_DESCRIPTOR> sd;
    DWORD rc =
        ::GetNamedSecurityInfoW(widen(dir).c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION,
                                nullptr, nullptr, &acl, nullptr, sd.out());
    if (rc != ERROR_SUCCESS)
        return failWith("security", rc);
    LocalMem<LPWSTR> text;
    if (!::ConvertSecurityDescriptorToStringSecurityDescriptorW(
            sd.get(), SDDL_REVISION_1, DACL_SECURITY_INFORMATION, text.out(), nullptr))
        return failWith("sddl");
    std::cout << narrow(text.get()) << "\n";
    return 0;
}
int foreground(const std::string& exe) {
    // A console of our own, which the helper attaches to as it would to the one it was
    // started from.
    ::FreeConsole();
    if (!::AllocConsole())
        return failWith("console");
    std::wstring cmd = commandLineOf(exe, {"--helper"});
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    if (!::CreateProcessW(nullptr, cmd.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si,
                          &pi))
        return failWith("start");
    UniqueHandle process(pi.hProcess), thread(pi.hThread);
    // Reached without the server check, it answers; the interface's own client refuses it,
    // as it would any server that is not the helper service's process.
    auto anyServer = [](std::chrono::milliseconds wait) {
        return pipeDialNamed(kHelperPipeName, wait);
    };
    bool answered = false;
    for (int i = 0; i < 50 && !answered; ++i) {
        answered = bool(pipeCallWith(anyServer, "hello", std::nullopt, false));
        if (!answered)
            ::Sleep(200);
    }
    std::cout << (answered ? "answered" : "silent") << "\n";
    auto trusted = pipeCall("hello", std::nullopt, false);
    std::cout << (trusted ? "trusted" : "untrusted: " + trusted.error().text) << "\n";
    ::SetConsoleCtrlHandler(nullptr, TRUE); // the Ctrl-C is for the helper, not for us
    if (!::GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0))
        std::cout << "error: ctrl-c : " << lastWin32Error().text << "\n";
    DWORD code = STILL_ACTIVE;
    if (::WaitForSingleObject(process.get(), 10000) == WAIT_OBJECT_0)
        ::GetExitCodeProcess(process.get(), &code);
    else
        ::TerminateProcess(process.get(), 99);
    std::cout << (code == STILL_ACTIVE ? "still running" : "exit=" + std::to_string(code)) << "\n";
    return 0;
}
} // namespace

int wmain(int argc, wchar_t** argv) {
    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i)
        args.push_back(narrow(argv[i]));
    if (args.empty())
        return usage();
    const std::string cmd = args[0];
    std::vector<std::string> rest(args.begin() + 1, args.end());
    initHostnamePattern();
    int rc = 2;
    if (cmd == "install" && rest.size() == 1)
        rc = install(rest[0]);
    else if (cmd == "uninstall" && rest.size() <= 1)
        rc = uninstall(rest.empty() ? kHelperService : widen(rest[0]));
    else if (cmd == "call" && !rest.empty())
        rc = call(rest);
    else if (cmd == "raw" && rest.size() == 1)
        rc = raw(rest[0]);
    else if (cmd == "service" && rest.size() == 1)
        rc = service(rest[0]);
    else if (cmd == "state" && rest.size() == 1)
        rc = state(rest[0]);
    else if (cmd == "decrypt" && rest.size() == 2)
        rc = decrypt(rest[0], rest[1]);
    else if (cmd == "dacl" && rest.size() == 1)
        rc = dacl(rest[0]);
    else if (cmd == "foreground" && rest.size() == 1)
        rc = foreground(rest[0]);
    else
        return usage();
    std::cout.flush();
    return rc;
}
