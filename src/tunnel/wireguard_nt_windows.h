// The interface of the wireguard-nt driver library "wireguard.dll", declared from its
// published documentation: the adapter, its configuration block and the driver log. The
// library is loaded at run time, only from the executable's folder or the system folder.
#pragma once

// In this order: winsock2 before windows, the IP definitions after both.
#include <winsock2.h>

#include <windows.h>

#include <ifdef.h>
#include <ws2ipdef.h>

#include <cstdint>

#include "core/error.h"

namespace velmaro::wg {

inline constexpr size_t kKeyLength = 32;

struct AdapterOpaque;
using AdapterHandle = AdapterOpaque*;

enum LoggerLevel : int { LogInfo = 0, LogWarn = 1, LogErr = 2 };
using LoggerCallback = void(CALLBACK*)(LoggerLevel level, DWORD64 timestamp, LPCWSTR message);

enum AdapterLogState : int { AdapterLogOff = 0, AdapterLogOn = 1, AdapterLogOnWithPrefix = 2 };
enum AdapterState : int { AdapterDown = 0, AdapterUp = 1 };

// One allowed prefix; follows its peer in the configuration block.
struct alignas(8) AllowedIp {
    union {
        IN_ADDR V4;
        IN6_ADDR V6;
    } Address;
    ADDRESS_FAMILY AddressFamily;
    BYTE Cidr;
};

enum PeerFlag : DWORD {
    PeerHasPublicKey = 1u << 0,
    PeerHasPresharedKey = 1u << 1,
    PeerHasPersistentKeepalive = 1u << 2,
    PeerHasEndpoint = 1u << 3,
    PeerReplaceAllowedIps = 1u << 5,
    PeerRemove = 1u << 6,
    PeerUpdate = 1u << 7,
};

// One peer; followed by its AllowedIPsCount allowed prefixes.
struct alignas(8) Peer {
    DWORD Flags;
    DWORD Reserved; // zero
    BYTE PublicKey[kKeyLength];
    BYTE PresharedKey[kKeyLength];
    WORD PersistentKeepalive; // seconds, 0 for none
    SOCKADDR_INET Endpoint;
    DWORD64 TxBytes;
    DWORD64 RxBytes;
    DWORD64 LastHandshake; // a file time: 100 ns units since 1601-01-01 UTC, 0 for none
    DWORD AllowedIPsCount;
};

enum InterfaceFlag : DWORD {
    InterfaceHasPublicKey = 1u << 0,
    InterfaceHasPrivateKey = 1u << 1,
    InterfaceHasListenPort = 1u << 2,
    InterfaceReplacePeers = 1u << 3,
};

// The head of a configuration block; followed by its PeersCount peers.
struct alignas(8) Interface {
    DWORD Flags;
    WORD ListenPort;
    BYTE PrivateKey[kKeyLength];
    BYTE PublicKey[kKeyLength];
    DWORD PeersCount;
};

// The layout the driver reads and writes (64-bit).
static_assert(sizeof(AllowedIp) == 24);
static_assert(sizeof(Peer) == 136 && offsetof(Peer, PublicKey) == 8 &&
              offsetof(Peer, Endpoint) == 76 && offsetof(Peer, TxBytes) == 104);
static_assert(sizeof(Interface) == 80 && offsetof(Interface, PeersCount) == 72);

using CreateAdapterFn = AdapterHandle(WINAPI*)(LPCWSTR name, LPCWSTR tunnelType,
                                               const GUID* requestedGuid);
using OpenAdapterFn = AdapterHandle(WINAPI*)(LPCWSTR name);
using CloseAdapterFn = void(WINAPI*)(AdapterHandle adapter);
using GetAdapterLuidFn = void(WINAPI*)(AdapterHandle adapter, NET_LUID* luid);
using GetRunningDriverVersionFn = DWORD(WINAPI*)();
using SetLoggerFn = void(WINAPI*)(LoggerCallback logger);
using SetAdapterLoggingFn = BOOL(WINAPI*)(AdapterHandle adapter, AdapterLogState state);
using SetAdapterStateFn = BOOL(WINAPI*)(AdapterHandle adapter, AdapterState state);
using GetAdapterStateFn = BOOL(WINAPI*)(AdapterHandle adapter, AdapterState* state);
using SetConfigurationFn = BOOL(WINAPI*)(AdapterHandle adapter, const Interface* config,
                                         DWORD bytes);
// Fails with ERROR_MORE_DATA, and the needed size in *bytes, when the buffer is too small.
using GetConfigurationFn = BOOL(WINAPI*)(AdapterHandle adapter, Interface* config, DWORD* bytes);

struct Api {
    CreateAdapterFn CreateAdapter;
    OpenAdapterFn OpenAdapter;
    CloseAdapterFn CloseAdapter;
    GetAdapterLuidFn GetAdapterLUID;
    GetRunningDriverVersionFn GetRunningDriverVersion;
    SetLoggerFn SetLogger;
    SetAdapterLoggingFn SetAdapterLogging;
    SetAdapterStateFn SetAdapterState;
    GetAdapterStateFn GetAdapterState;
    SetConfigurationFn SetConfiguration;
    GetConfigurationFn GetConfiguration;
};

// The library, loaded once per process and kept; every function must be present. A failed
// load is tried again on the next call.
Result<const Api*> api();

} // namespace velmaro::wg
