// The helper's side of the pipe: accepts connections and answers each on a thread of its own.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "helper/helper.h"
#include "pipe/pipe_transport.h"

namespace velmaro {

// Request lines beyond this size are dropped without a reply. The largest request that can
// pass the parameter rules is a few kilobytes; the limit keeps what clients can make the
// privileged helper hold small.
inline constexpr size_t kMaxRequestLine = 256u << 10;

// How many connections the helper serves at once, in all and per client identity. Past the
// total it stops accepting (clients wait in the pipe's busy wait or the socket's backlog); a
// client past its own share is closed at once, so that one user cannot crowd out the others.
struct ServerLimits {
    size_t connections = 64;
    size_t perClient = 16;
    // Pauses after a failed accept, doubling from the first to the last.
    std::chrono::milliseconds firstRetry{50};
    std::chrono::milliseconds lastRetry{2000};
};

class HelperServer {
public:
    HelperServer(std::shared_ptr<Helper> helper, std::unique_ptr<PipeListener> listener,
                 ServerLimits limits = {});
    ~HelperServer(); // stops

    // Accepts connections until `stop`; call on a thread of its own.
    void serve();
    // Closes the listener, lets the running command finish, ends the other connections and
    // joins every thread. Safe to call more than once.
    void stop();

    // One connection, start to end (also used by tests without a listener), on behalf of
    // `caller`, whom the transport named when the connection was accepted.
    // `busy` is set once a request line has arrived: from then on the connection waits for
    // or runs its command, and a stop lets it finish instead of cutting it. A failure to
    // allocate ends this connection only.
    static void answer(Helper& helper, PipeStream& stream, const Caller& caller,
                       std::atomic<bool>* busy = nullptr);
    // The stream's peer, as the transport names it.
    static Caller callerOf(const PipeStream& stream);

private:
    struct Conn {
        std::unique_ptr<PipeStream> stream;
        Caller caller;
        std::thread thread;
        std::atomic<bool> busy{false};
        bool done = false;
    };
    void reapFinished();
    // Waits until fewer than the total limit are open; false once stopping.
    bool waitForRoom();
    // Starts serving an accepted connection, or turns it away when its client has its share.
    void admit(std::unique_ptr<PipeStream> stream, Caller caller);

    std::shared_ptr<Helper> helper_;
    std::unique_ptr<PipeListener> listener_;
    const ServerLimits limits_;
    std::mutex mu_;
    std::condition_variable changed_; // a connection ended, or the server stops
    std::list<Conn> conns_;
    size_t open_ = 0; // connections not yet done
    std::map<std::string, size_t> perClient_;
    bool stopping_ = false;
};

} // namespace velmaro
