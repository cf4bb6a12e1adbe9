#include "diag/tcp_probe.h"

#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "diag/asio_deadline.h"
#include "diag/endpoint_text.h"

namespace velmaro {

namespace asio = boost::asio;
using asio::ip::tcp;

namespace {

Error connectError(const std::string& address, uint16_t port, const boost::system::error_code& ec) {
    Error e(endpointText(address, port) + " : " + ec.message());
    e.sysCode = ec.value();
    return e;
}

} // namespace

Result<std::chrono::nanoseconds> tcpConnectTime(const std::string& address, uint16_t port,
                                                std::chrono::milliseconds limit) {
    boost::system::error_code ec;
    const auto ip = asio::ip::make_address(address, ec);
    if (ec)
        return fail(connectError(address, port, ec));

    asio::io_context io;
    tcp::socket socket(io);
    const auto start = SteadyClock::now();
    SteadyClock::duration elapsed{};
    boost::system::error_code result = asio::error::timed_out;
    socket.async_connect(tcp::endpoint(ip, port), [&](const boost::system::error_code& done) {
        elapsed = SteadyClock::now() - start;
        result = done;
    });
    runUntil(io, socket, start + limit);
    if (result == asio::error::operation_aborted)
        result = asio::error::timed_out;
    if (result)
        return fail(connectError(address, port, result));
    socket.close(ec); // only the opening was to be measured
    return std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed);
}

} // namespace velmaro
