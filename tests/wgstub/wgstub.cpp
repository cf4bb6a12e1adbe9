// A stand-in for wireguard.dll in tests: the driver library's functions over adapters kept in
// this process's memory. Each call is recorded, one line at a time, in the file named by
// VELMARO_WGSTUB_RECORD, else in "wgstub-record.txt" beside this library (a service started by
// the service manager does not inherit the test's environment). Keys never appear in the
// record: the private and preshared keys only as their SHA-256.
//
// While a file "wgstub-hold" exists beside the library, WireGuardCreateAdapter waits (at most
// 25 s), so that a test can look at a tunnel service while it is starting.
//
// WireGuardGetConfiguration gives back the last configuration set, counters included: a test
// sets the counters it wants to read.
#include <windows.h>

#include <bcrypt.h>
#include <ws2tcpip.h>

#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <type_traits>
#include <vector>

#include "tunnel/wireguard_nt_windows.h"

using namespace velmaro::wg;

namespace {
struct StubAdapter {
    std::wstring name, type;
    NET_LUID luid{};
    AdapterState state = AdapterDown;
    std::vector<std::byte> config;
};

// A handle: the one WireGuardCreateAdapter gives owns the adapter, and closing it removes the
// adapter; one from WireGuardOpenAdapter is only a reference, as with the driver.
struct StubHandle {
    StubAdapter* adapter;
    bool owner;
};

std::mutex mu;
std::map<std::wstring, std::unique_ptr<StubAdapter>> adapters;
uint64_t nextLuid = 0x1000;
LoggerCallback logger = nullptr;

std::string narrow(const std::wstring& w) {
    if (w.empty())
        return {};
    int n = ::WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), nullptr, 0,
                                  nullptr, nullptr);
    std::string out(static_cast<size_t>(n), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), out.data(), n, nullptr,
                          nullptr);
    return out;
}

std::wstring libraryDir() {
    HMODULE self = nullptr;
    ::GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS |
                             GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                         reinterpret_cast<LPCWSTR>(&libraryDir), &self);
    wchar_t path[MAX_PATH] = L"";
    DWORD n = ::GetModuleFileNameW(self, path, MAX_PATH);
    std::wstring p(path, n);
    return p.substr(0, p.find_last_of(L"\\/"));
}

std::wstring recordPath() {
    wchar_t buf[MAX_PATH];
    DWORD n = ::GetEnvironmentVariableW(L"VELMARO_WGSTUB_RECORD", buf, MAX_PATH);
    if (n > 0 && n < MAX_PATH)
        return std::wstring(buf, n);
    return libraryDir() + L"\\wgstub-record.txt";
}

void record(const std::string& line) {
    HANDLE f =
        ::CreateFileW(recordPath().c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE,
                      nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (f == INVALID_HANDLE_VALUE)
        return;
    std::string text = line + "\n";
    DWORD n = 0;
    ::WriteFile(f, text.data(), static_cast<DWORD>(text.size()), &n, nullptr);
    ::CloseHandle(f);
}

std::string hex(const unsigned char* p, size_t n) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    for (size_t i = 0; i < n; ++i) {
        out += digits[p[i] >> 4];
        out += digits[p[i] & 15];
    }
    return out;
}

std::string sha256(const BYTE* data, size_t n) {
    BCRYPT_ALG_HANDLE alg = nullptr;
    BCRYPT_HASH_HANDLE h = nullptr;
    unsigned char digest[32] = {};
    if (BCRYPT_SUCCESS(::BCryptOpenAlgorithmProvider(&alg, BCRYPT_SHA256_ALGORITHM, nullptr, 0))) {
        if (BCRYPT_SUCCESS(::BCryptCreateHash(alg, &h, nullptr, 0, nullptr, 0, 0))) {
            ::BCryptHashData(h, const_cast<PUCHAR>(data), static_cast<ULONG>(n), 0);
            ::BCryptFinishHash(h, digest, sizeof digest, 0);
            ::BCryptDestroyHash(h);
        }
        ::BCryptCloseAlgorithmProvider(alg, 0);
    }
    return hex(digest, sizeof digest);
}

std::string base64(const BYTE* p, size_t n) {
    static constexpr char a[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    for (size_t i = 0; i < n; i += 3) {
        uint32_t v = p[i] << 16 | (i + 1 < n ? p[i + 1] << 8 : 0) | (i + 2 < n ? p[i + 2] : 0);
        out += a[v >> 18 & 63];
        out += a[v >> 12 & 63];
        out += i + 1 < n ? a[v >> 6 & 63] : '=';
        out += i + 2 < n ? a[v & 63] : '=';
    }
    return out;
}

std::string addressText(int family, const void* addr) {
    wchar_t buf[INET6_ADDRSTRLEN] = L"";
    ::InetNtopW(family, addr, buf, INET6_ADDRSTRLEN);
    return narrow(buf);
}

std::string endpointText(const SOCKADDR_INET& e) {
    if (e.si_family == AF_INET)
        return addressText(AF_INET, &e.Ipv4.sin_addr) + ":" +
               std::to_string(ntohs(e.Ipv4.sin_port));
    if (e.si_family == AF_INET6)
        return "[" + addressText(AF_INET6, &e.Ipv6.sin6_addr) +
               "]:" + std::to_string(ntohs(e.Ipv6.sin6_port));
    return "none";
}

void holdIfAsked() {
    const std::wstring hold = libraryDir() + L"\\wgstub-hold";
    if (::GetFileAttributesW(hold.c_str()) == INVALID_FILE_ATTRIBUTES)
        return;
    record("hold");
    for (int i = 0; i < 500 && ::GetFileAttributesW(hold.c_str()) != INVALID_FILE_ATTRIBUTES; ++i)
        ::Sleep(50);
    record("released");
}

StubAdapter* of(AdapterHandle a) {
    return reinterpret_cast<StubHandle*>(a)->adapter;
}

AdapterHandle handleOf(StubAdapter* a, bool owner) {
    return reinterpret_cast<AdapterHandle>(new StubHandle{a, owner});
}

// Records a configuration block; false when it is cut short.
bool recordConfig(const StubAdapter& a, const BYTE* block, DWORD bytes) {
    if (bytes < sizeof(Interface))
        return false;
    Interface head;
    std::memcpy(&head, block, sizeof head);
    std::string line = "config name=" + narrow(a.name);
    line += " private_key_sha256=" + ((head.Flags & InterfaceHasPrivateKey)
                                          ? sha256(head.PrivateKey, kKeyLength)
                                          : std::string("none"));
    line +=
        " listen_port=" + ((head.Flags & InterfaceHasListenPort) ? std::to_string(head.ListenPort)
                                                                 : std::string("none"));
    line += " replace_peers=" + std::to_string((head.Flags & InterfaceReplacePeers) ? 1 : 0);
    line += " peers=" + std::to_string(head.PeersCount);
    record(line);
    size_t at = sizeof head;
    for (DWORD i = 0; i < head.PeersCount; ++i) {
        if (bytes - at < sizeof(Peer))
            return false;
        Peer p;
        std::memcpy(&p, block + at, sizeof p);
        at += sizeof p;
        std::string allowed;
        for (DWORD k = 0; k < p.AllowedIPsCount; ++k) {
            if (bytes - at < sizeof(AllowedIp))
                return false;
            AllowedIp ip;
            std::memcpy(&ip, block + at, sizeof ip);
            at += sizeof ip;
            allowed += (k ? "," : "") +
                       addressText(ip.AddressFamily, ip.AddressFamily == AF_INET6
                                                         ? static_cast<const void*>(&ip.Address.V6)
                                                         : &ip.Address.V4) +
                       "/" + std::to_string(ip.Cidr);
        }
        std::string peer = "peer";
        peer += " public_key=" + ((p.Flags & PeerHasPublicKey) ? base64(p.PublicKey, kKeyLength)
                                                               : std::string("none"));
        peer += " preshared_key_sha256=" + ((p.Flags & PeerHasPresharedKey)
                                                ? sha256(p.PresharedKey, kKeyLength)
                                                : std::string("none"));
        peer += " keepalive=" + ((p.Flags & PeerHasPersistentKeepalive)
                                     ? std::to_string(p.PersistentKeepalive)
                                     : std::string("none"));
        peer += " endpoint=" +
                ((p.Flags & PeerHasEndpoint) ? endpointText(p.Endpoint) : std::string("none"));
        peer += " replace_allowed_ips=" + std::to_string((p.Flags & PeerReplaceAllowedIps) ? 1 : 0);
        peer += " allowed=" + (allowed.empty() ? std::string("none") : allowed);
        record(peer);
    }
    return true;
}
} // namespace

extern "C" {

__declspec(dllexport) AdapterHandle WINAPI
    WireGuardCreateAdapter(LPCWSTR name, LPCWSTR type, const GUID* guid) {
    record("create name=" + narrow(name ? name : L"") + " type=" + narrow(type ? type : L"") +
           " guid=" + (guid ? "set" : "none"));
    holdIfAsked();
    std::lock_guard l(mu);
    if (!name || adapters.count(name)) {
        ::SetLastError(ERROR_ALREADY_EXISTS);
        return nullptr;
    }
    auto a = std::make_unique<StubAdapter>();
    a->name = name;
    a->type = type ? type : L"";
    a->luid.Value = nextLuid++;
    auto* raw = a.get();
    adapters[name] = std::move(a);
    return handleOf(raw, true);
}

__declspec(dllexport) AdapterHandle WINAPI WireGuardOpenAdapter(LPCWSTR name) {
    std::lock_guard l(mu);
    auto it = name ? adapters.find(name) : adapters.end();
    record("open name=" + narrow(name ? name : L"") +
           (it == adapters.end() ? " missing" : " found"));
    if (it == adapters.end()) {
        ::SetLastError(ERROR_FILE_NOT_FOUND);
        return nullptr;
    }
    return handleOf(it->second.get(), false);
}

__declspec(dllexport) void WINAPI WireGuardCloseAdapter(AdapterHandle adapter) {
    std::lock_guard l(mu);
    if (!adapter)
        return;
    std::unique_ptr<StubHandle> h(reinterpret_cast<StubHandle*>(adapter));
    const std::wstring name = h->adapter->name;
    record(std::string(h->owner ? "close" : "release") + " name=" + narrow(name));
    if (h->owner)
        adapters.erase(name);
}

__declspec(dllexport) void WINAPI WireGuardGetAdapterLUID(AdapterHandle adapter, NET_LUID* luid) {
    std::lock_guard l(mu);
    *luid = of(adapter)->luid;
}

__declspec(dllexport) DWORD WINAPI WireGuardGetRunningDriverVersion() {
    return 0x00010000; // 1.0
}

__declspec(dllexport) void WINAPI WireGuardSetLogger(LoggerCallback cb) {
    std::lock_guard l(mu);
    logger = cb;
    record(std::string("logger ") + (cb ? "set" : "cleared"));
}

__declspec(dllexport) BOOL WINAPI
    WireGuardSetAdapterLogging(AdapterHandle adapter, AdapterLogState state) {
    std::lock_guard l(mu);
    record("logging name=" + narrow(of(adapter)->name) + " state=" + std::to_string(state));
    return TRUE;
}

__declspec(dllexport) BOOL WINAPI
    WireGuardSetAdapterState(AdapterHandle adapter, AdapterState state) {
    LoggerCallback cb;
    {
        std::lock_guard l(mu);
        of(adapter)->state = state;
        record("state name=" + narrow(of(adapter)->name) + (state == AdapterUp ? " up" : " down"));
        cb = logger;
    }
    if (cb) {
        FILETIME now;
        ::GetSystemTimeAsFileTime(&now);
        cb(LogInfo, (DWORD64(now.dwHighDateTime) << 32) | now.dwLowDateTime,
           state == AdapterUp ? L"stand-in adapter up" : L"stand-in adapter down");
    }
    return TRUE;
}

__declspec(dllexport) BOOL WINAPI
    WireGuardGetAdapterState(AdapterHandle adapter, AdapterState* state) {
    std::lock_guard l(mu);
    *state = of(adapter)->state;
    return TRUE;
}

__declspec(dllexport) BOOL WINAPI
    WireGuardSetConfiguration(AdapterHandle adapter, const Interface* config, DWORD bytes) {
    std::lock_guard l(mu);
    const auto* block = reinterpret_cast<const BYTE*>(config);
    if (!config || !recordConfig(*of(adapter), block, bytes)) {
        record("config rejected");
        ::SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    auto& stored = of(adapter)->config;
    stored.assign(reinterpret_cast<const std::byte*>(block),
                  reinterpret_cast<const std::byte*>(block) + bytes);
    return TRUE;
}

__declspec(dllexport) BOOL WINAPI
    WireGuardGetConfiguration(AdapterHandle adapter, Interface* config, DWORD* bytes) {
    std::lock_guard l(mu);
    const auto& stored = of(adapter)->config;
    if (*bytes < stored.size()) {
        *bytes = static_cast<DWORD>(stored.size());
        ::SetLastError(ERROR_MORE_DATA);
        return FALSE;
    }
    std::memcpy(config, stored.data(), stored.size());
    *bytes = static_cast<DWORD>(stored.size());
    return TRUE;
}

} // extern "C"

// The stand-in has the signatures the product declares.
static_assert(std::is_same_v<decltype(&WireGuardCreateAdapter), CreateAdapterFn>);
static_assert(std::is_same_v<decltype(&WireGuardOpenAdapter), OpenAdapterFn>);
static_assert(std::is_same_v<decltype(&WireGuardCloseAdapter), CloseAdapterFn>);
static_assert(std::is_same_v<decltype(&WireGuardGetAdapterLUID), GetAdapterLuidFn>);
static_assert(
    std::is_same_v<decltype(&WireGuardGetRunningDriverVersion), GetRunningDriverVersionFn>);
static_assert(std::is_same_v<decltype(&WireGuardSetLogger), SetLoggerFn>);
static_assert(std::is_same_v<decltype(&WireGuardSetAdapterLogging), SetAdapterLoggingFn>);
static_assert(std::is_same_v<decltype(&WireGuardSetAdapterState), SetAdapterStateFn>);
static_assert(std::is_same_v<decltype(&WireGuardGetAdapterState), GetAdapterStateFn>);
static_assert(std::is_same_v<decltype(&WireGuardSetConfiguration), SetConfigurationFn>);
static_assert(std::is_same_v<decltype(&WireGuardGetConfiguration), GetConfigurationFn>);
