// The process being asked to end from outside: a session logout, a closed terminal, `kill`.
#pragma once

#include <chrono>
#include <functional>

namespace velmaro {

// Holds such requests back (Linux: blocks SIGTERM, SIGINT and SIGHUP) in the calling thread
// and every thread it starts afterwards, libraries' threads included. Call it first, before
// any thread starts: a request that arrives later waits for the watcher below.
void holdTerminationRequests();

// Makes `action` the answer to such requests. On Linux a watcher thread runs it each time a
// signal arrives. On Windows the end of the session reaches the interface through its tray
// window, whose handler calls runTerminationRequest before it answers.
void onTerminationRequest(std::function<void()> action);

// Runs the action given to onTerminationRequest on a thread of its own and waits for it at
// most `bound`: the system may end the process as soon as the caller returns. True when it
// ended in time; false when it did not, or none was given. Without a thread to run it on,
// it runs on the calling thread, unbounded.
bool runTerminationRequest(std::chrono::milliseconds bound);

} // namespace velmaro
