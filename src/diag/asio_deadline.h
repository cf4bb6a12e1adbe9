// Running Boost.Asio operations against one deadline.
#pragma once

#include <boost/asio/io_context.hpp>

#include <chrono>

namespace velmaro {

using SteadyClock = std::chrono::steady_clock;

// Runs `io` until its work is finished or `deadline` passes. Past the deadline `socket` is
// closed, which ends its pending operations with operation_aborted, and those are run to the
// end so that no handler outlives the caller's state.
template <class Socket>
void runUntil(boost::asio::io_context& io, Socket& socket, SteadyClock::time_point deadline) {
    io.run_until(deadline);
    if (io.stopped())
        return;
    boost::system::error_code ignored;
    socket.close(ignored);
    io.restart();
    io.run();
}

} // namespace velmaro
