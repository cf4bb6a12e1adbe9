/*
 * Performs one blocking HTTP exchange per call, on a stream created for it and closed when it goes
 * out of scope. Both public functions share connectAndWrite; loopbackExchange then reads and
 * copies the reply, while loopbackSend stops after the write. Failures go through exchangeError,
 * which marks a refused connection.
 */
#include "cli/loopback_http.h"

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

namespace velmaro {

namespace {
namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

http::request<http::string_body> toBeast(const LoopbackRequest& req) {
    http::request<http::string_body> r;
    r.method_string(req.method);
    r.target(req.target);
    r.version(11);
    // set replaces an earlier header of the same name, so the Connection value below wins over one
    // from the caller.
    for (const auto& [name, value] : req.headers)
        r.set(name, value);
    r.set(http::field::connection, "close");
    r.body() = req.body;
    // Derives Content-Length from the body, so it has to come after the body is set.
    r.prepare_payload();
    return r;
}

Error exchangeError(const beast::error_code& ec) {
    Error e("l'interface ne répond pas (" + ec.message() + ")");
    // InterfaceLink::reach starts the program on this code alone, so other errors must not carry
    // it.
    if (ec == asio::error::connection_refused)
        e.sysCode = kNothingListens;
    return e;
}

Status connectAndWrite(beast::tcp_stream& stream, uint16_t port, const LoopbackRequest& req,
                       std::chrono::milliseconds limit) {
    stream.expires_after(limit);
    beast::error_code ec;
    stream.connect(tcp::endpoint(asio::ip::address_v4::loopback(), port), ec);
    if (ec)
        return fail(exchangeError(ec));
    auto beastReq = toBeast(req);
    http::write(stream, beastReq, ec);
    if (ec)
        return fail(exchangeError(ec));
    return {};
}
} // namespace

Result<LoopbackReply> loopbackExchange(uint16_t port, const LoopbackRequest& req,
                                       std::chrono::milliseconds limit) {
    asio::io_context io;
    beast::tcp_stream stream(io);
    if (auto w = connectAndWrite(stream, port, req, limit); !w)
        return fail(w.error());
    beast::flat_buffer buffer;
    http::response_parser<http::string_body> parser;
    // The bound is 4 MiB; a larger body makes the read fail.
    parser.body_limit(4 * 1024 * 1024);
    beast::error_code ec;
    http::read(stream, buffer, parser, ec);
    if (ec)
        return fail(exchangeError(ec));
    return LoopbackReply{static_cast<int>(parser.get().result_int()), parser.get().body()};
}

Status loopbackSend(uint16_t port, const LoopbackRequest& req, std::chrono::milliseconds limit) {
    asio::io_context io;
    beast::tcp_stream stream(io);
    return connectAndWrite(stream, port, req, limit);
}

} // namespace velmaro
