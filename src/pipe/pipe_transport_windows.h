// The helper pipe on Windows: a local named pipe in byte mode, one client per instance, with
// overlapped I/O so that every read and write honours the connection's deadline and `abort`.
#pragma once

#include <windows.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "core/error.h"
#include "pipe/pipe_transport.h"

namespace velmaro {

inline constexpr wchar_t kHelperPipeName[] = L"\\\\.\\pipe\\VELMAROVPN";
// The helper's service: only its process may serve the pipe to the interface.
inline constexpr wchar_t kHelperServiceName[] = L"VELMAROVPN";

// Full access for LocalSystem and administrators; every authenticated user may read and write
// data. Users get FILE_GENERIC_READ | FILE_GENERIC_WRITE without FILE_APPEND_DATA: on a pipe
// that right is FILE_CREATE_PIPE_INSTANCE, which GENERIC_WRITE would include and which would
// let any user open a server instance of this pipe and receive the tunnel keys of the next
// client that connects.
inline constexpr wchar_t kHelperPipeSddl[] = L"D:P(A;;GA;;;SY)(A;;GA;;;BA)(A;;0x12019b;;;AU)";
// What a client asks for: reading and writing data, nothing else.
inline constexpr DWORD kPipeClientAccess = GENERIC_READ | FILE_WRITE_DATA;
inline constexpr DWORD kPipeBufferSize = 16384;

// Connects to the pipe `name`, waiting at most `busyWait` while every instance is busy. The
// server may identify the client but not act on its behalf.
Result<std::unique_ptr<PipeStream>> pipeDialNamed(const std::wstring& name,
                                                  std::chrono::milliseconds busyWait);
// The process id that the pipe's server must have, or why none can be trusted.
using ServerPidSource = std::function<Result<DWORD>()>;
// As `pipeDialNamed`, but only to a server run by the process `expectedServer` names: anyone
// may create a pipe of that name while the helper is down, and would receive the next request
// (with "apply", the tunnel's private key). Nothing is written to a refused server.
Result<std::unique_ptr<PipeStream>> pipeDialTrusted(const std::wstring& name,
                                                    std::chrono::milliseconds busyWait,
                                                    const ServerPidSource& expectedServer);
// The process of the running helper service, as the service control manager reports it.
// `pipeDial` connects only to it.
Result<DWORD> helperServicePid();

// Whether `token` (opened with TOKEN_QUERY) is LocalSystem's or holds the Administrators
// group enabled: what `PipeStream::peerIsAdministrator` asks of the client's process token.
// Under Wine every process has the same elevated administrator token, so every client counts.
bool tokenIsAdministrator(HANDLE token);

// Creates the server side of `name` with the access rules `sddl`. The first instance must be
// ours: a pipe of that name that already exists makes this fail.
Result<std::unique_ptr<PipeListener>> pipeListenNamed(const std::wstring& name,
                                                      const std::wstring& sddl);

} // namespace velmaro
