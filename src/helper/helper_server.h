// The helper's side of the pipe: accepts connections and answers each on a thread of its own.
#pragma once

#include <atomic>

#include <condition_variable>
#include <cstddef>
#include <list>
#include <memory>
#include <mutex>
#include <thread>

#include "helper/helper.h"
#include "pipe/pipe_transport.h"

namespace velmaro {

// Request lines beyond this size are dropped without a reply, so that no client can make the
// privileged helper exhaust its memory.
inline constexpr size_t kMaxRequestLine = 16u << 20;

class HelperServer {
public:
    HelperServer(std::shared_ptr<Helper> helper, std::unique_ptr<PipeListener> listener);
    ~HelperServer(); // stops

    // Accepts connections until `stop`; call on a thread of its own.
    void serve();
    // Closes the listener, lets the running command finish, ends the other connections and
    // joins every thread. Safe to call more than once.
    void stop();

    // One connection, start to end (also used by tests without a listener).
    // `busy` is set once a request line has arrived: from then on the connection waits for
    // or runs its command, and a stop lets it finish instead of cutting it.
    static void answer(Helper& helper, PipeStream& stream, std::atomic<bool>* busy = nullptr);

private:
    struct Conn {
        std::unique_ptr<PipeStream> stream;
        std::thread thread;
        std::atomic<bool> busy{false};
        bool done = false;
    };
    void reapFinished();

    std::shared_ptr<Helper> helper_;
    std::unique_ptr<PipeListener> listener_;
    std::mutex mu_;
    std::list<Conn> conns_;
    bool stopping_ = false;
};

} // namespace velmaro
