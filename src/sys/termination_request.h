// The process being asked to end from outside: a session logout, a closed terminal, `kill`.
#pragma once

#include <functional>

namespace velmaro {

// Holds such requests back (Linux: blocks SIGTERM, SIGINT and SIGHUP) in the calling thread
// and every thread it starts afterwards, libraries' threads included. Call it first, before
// any thread starts: a request that arrives later waits for the watcher below.
void holdTerminationRequests();

// Runs `action` on a thread of its own each time such a request arrives. On Windows the
// interface hears of the session's end through its tray window instead: both do nothing.
void onTerminationRequest(std::function<void()> action);

} // namespace velmaro
