// The local transport between the interface process and the helper: a named pipe on Windows,
// a Unix stream socket on Linux. One connection carries one request and its reply.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <span>
#include <string>

#include "core/error.h"

namespace velmaro {

using PipeClock = std::chrono::steady_clock;

class PipeStream {
public:
    virtual ~PipeStream() = default; // closes the connection
    // Every later read and write fails with a time-out error once `deadline` has passed.
    virtual void setDeadline(PipeClock::time_point deadline) = 0;
    virtual Status writeAll(std::span<const char> data) = 0;
    // Some bytes, or 0 at the end of the data.
    virtual Result<size_t> readSome(std::span<char> buf) = 0;
    // Safe from another thread: makes pending and later reads and writes fail at once.
    virtual void abort() = 0;
    // Who is at the other end, as the helper counts its clients: the user (a uid on Linux, a
    // SID on Windows); empty when unknown. Connections of one identity share one budget.
    virtual std::string peerIdentity() const { return {}; }
    // Whether that user is the machine's administrator: root on Linux; on Windows a client
    // whose process token is LocalSystem's or holds the Administrators group enabled (a
    // filtered token of an administrator who did not elevate does not). False when unknown.
    virtual bool peerIsAdministrator() const { return false; }
    // Whether the other end has closed the connection (a half-close that still waits for the
    // reply does not count). Does not wait and consumes nothing.
    virtual bool peerGone() const { return false; }
};

class PipeListener {
public:
    virtual ~PipeListener() = default;
    // Blocks until a client connects. Fails once `close` was called; any other failure is
    // transient (a shortage of handles or memory), and the caller may accept again later.
    virtual Result<std::unique_ptr<PipeStream>> accept() = 0;
    // Safe from another thread: ends a pending `accept`.
    virtual void close() = 0;
};

// Connects to the helper, waiting at most `busyWait` while every instance is busy. Any failure
// is returned as the platform's error; the caller turns it into the user's message.
Result<std::unique_ptr<PipeStream>> pipeDial(std::chrono::milliseconds busyWait);
// Creates the helper's listener with its access rules (every local user may read and write).
// Fails when another helper already listens.
Result<std::unique_ptr<PipeListener>> pipeListen();

} // namespace velmaro
