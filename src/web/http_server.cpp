// The only translation unit that includes Boost.Beast: it is slow to compile.
#include "web/http_server.h"

#include <atomic>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

namespace velmaro {

namespace {
namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;

class Session : public std::enable_shared_from_this<Session> {
public:
    Session(tcp::socket s, const HttpLimits& limits, const HttpHandler& handler)
        : stream_(std::move(s)), limits_(limits), handler_(handler), serial_(++connections_) {}

    void start() { readHeader(limits_.header); }

private:
    void readHeader(std::chrono::milliseconds wait) {
        parser_.emplace();
        parser_->header_limit(16 * 1024);
        parser_->body_limit(limits_.maxBody);
        requestStart_ = Clock::now();
        // The whole-request limit counts from the start of the request; the first bytes of
        // a kept-alive connection's next request may take up to the idle limit.
        stream_.expires_after(wait);
        http::async_read_header(
            stream_, buffer_, *parser_,
            [self = shared_from_this()](beast::error_code ec, size_t) { self->onHeader(ec); });
    }

    void onHeader(beast::error_code ec) {
        if (ec)
            return close();
        auto deadline = requestStart_ + limits_.request;
        stream_.expires_at(deadline);
        http::async_read(
            stream_, buffer_, *parser_,
            [self = shared_from_this()](beast::error_code e, size_t) { self->onBody(e); });
    }

    void onBody(beast::error_code ec) {
        if (ec)
            return close(); // includes a body beyond maxBody and the request time limit
        stream_.expires_never();
        auto& msg = parser_->get();
        HttpRequest req;
        req.method = std::string(msg.method_string());
        req.target = std::string(msg.target());
        for (const auto& f : msg)
            req.headers.emplace_back(std::string(f.name_string()), std::string(f.value()));
        req.body = std::move(msg.body());
        req.connection = serial_;
        keepAlive_ = msg.keep_alive();
        version_ = msg.version();
        auto exec = stream_.get_executor();
        std::weak_ptr<Session> weak = shared_from_this();
        handler_(std::move(req), [exec, weak](HttpResponse resp) {
            asio::post(exec, [weak, resp = std::move(resp)]() mutable {
                if (auto self = weak.lock())
                    self->write(std::move(resp));
            });
        });
        // The handler's reply keeps no strong reference: a connection that the peer closes
        // meanwhile simply goes away. Hold ourselves until the reply arrives.
        pending_ = shared_from_this();
    }

    void write(HttpResponse r) {
        pending_.reset();
        auto res = std::make_shared<http::response<http::string_body>>();
        res->version(version_);
        res->result(static_cast<unsigned>(r.status));
        for (auto& [k, v] : r.headers)
            res->insert(k, v);
        res->body() = std::move(r.body);
        res->keep_alive(keepAlive_);
        res->prepare_payload();
        stream_.expires_after(limits_.write);
        http::async_write(stream_, *res,
                          [self = shared_from_this(), res](beast::error_code ec, size_t) {
                              if (ec || !res->keep_alive())
                                  return self->close();
                              self->readHeader(self->limits_.idle);
                          });
    }

    void close() {
        beast::error_code ignored;
        stream_.socket().shutdown(tcp::socket::shutdown_both, ignored);
        stream_.socket().close(ignored);
    }

    beast::tcp_stream stream_;
    beast::flat_buffer buffer_;
    std::optional<http::request_parser<http::string_body>> parser_;
    const HttpLimits& limits_;
    const HttpHandler& handler_;
    Clock::time_point requestStart_;
    bool keepAlive_ = false;
    unsigned version_ = 11;
    std::shared_ptr<Session> pending_;
    const uint64_t serial_;
    static inline std::atomic<uint64_t> connections_{0};
};

class BeastServer final : public HttpServer {
public:
    BeastServer(HttpLimits limits) : limits_(limits), acceptor_(io_) {}

    Status open(const std::string& address, uint16_t port) {
        beast::error_code ec;
        auto addr = asio::ip::make_address(address, ec);
        if (ec)
            return fail(ec.message());
        tcp::endpoint ep(addr, port);
        if (acceptor_.open(ep.protocol(), ec); ec)
            return fail(ec.message());
        if (acceptor_.bind(ep, ec); ec)
            return fail(ec.message());
        if (acceptor_.listen(asio::socket_base::max_listen_connections, ec); ec)
            return fail(ec.message());
        return {};
    }

    uint16_t port() const override { return acceptor_.local_endpoint().port(); }

    void serve(HttpHandler handler) override {
        handler_ = std::move(handler);
        accept();
        io_.run();
    }

private:
    void accept() {
        acceptor_.async_accept(asio::make_strand(io_), [this](beast::error_code ec, tcp::socket s) {
            if (!ec) {
                std::make_shared<Session>(std::move(s), limits_, handler_)->start();
                return accept();
            }
            if (ec == asio::error::operation_aborted)
                return;
            // Out of descriptors or similar: existing connections go on, and accepting
            // resumes shortly without spinning.
            retry_.expires_after(std::chrono::milliseconds(50));
            retry_.async_wait([this](beast::error_code) { accept(); });
            return;
        });
    }

    HttpLimits limits_;
    asio::io_context io_{1};
    tcp::acceptor acceptor_;
    asio::steady_timer retry_{io_};
    HttpHandler handler_;
};
} // namespace

Result<std::unique_ptr<HttpServer>> HttpServer::listen(const std::string& address, uint16_t port,
                                                       HttpLimits limits) {
    auto s = std::make_unique<BeastServer>(limits);
    if (auto r = s->open(address, port); !r)
        return fail(r.error());
    return std::unique_ptr<HttpServer>(std::move(s));
}

} // namespace velmaro
