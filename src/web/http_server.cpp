// The only translation unit that includes Boost.Beast: it is slow to compile.
#include "web/http_server.h"

#include <algorithm>
#include <atomic>
#include <list>
#include <optional>
#include <utility>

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

constexpr size_t kHeaderLimit = 16 * 1024;

// A request body that keeps its first `keep` bytes and reads past the rest: a long body
// costs its sender time, not memory here.
struct CappedBody {
    struct value_type {
        std::string data;
        size_t keep = 0;
    };

    class reader {
    public:
        template <bool isRequest, class Fields>
        reader(http::header<isRequest, Fields>&, value_type& body) : body_(body) {}

        void init(const boost::optional<std::uint64_t>&, beast::error_code& ec) { ec = {}; }

        template <class ConstBufferSequence>
        size_t put(const ConstBufferSequence& buffers, beast::error_code& ec) {
            ec = {};
            size_t total = 0;
            for (auto b : beast::buffers_range_ref(buffers)) {
                size_t room = body_.keep - std::min(body_.keep, body_.data.size());
                body_.data.append(static_cast<const char*>(b.data()), std::min(room, b.size()));
                total += b.size();
            }
            return total;
        }

        void finish(beast::error_code& ec) { ec = {}; }

    private:
        value_type& body_;
    };
};

using Parser = http::request_parser<CappedBody>;

// Until the admission check has passed, the body is kept to nothing.
void configure(Parser& p, const HttpLimits& limits) {
    p.header_limit(kHeaderLimit);
    p.body_limit(limits.maxBody);
}

// The request line and headers of a parser whose header is complete.
HttpRequest requestHead(const Parser& p) {
    const auto& msg = p.get();
    HttpRequest req;
    req.method = std::string(msg.method_string());
    req.target = std::string(msg.target());
    for (const auto& f : msg)
        req.headers.emplace_back(std::string(f.name_string()), std::string(f.value()));
    return req;
}

class Session;

// The connections that have not shown they belong to the session, oldest first. Touched only
// from the server's one thread.
class Unproven {
public:
    explicit Unproven(size_t most) : most_(most) {}
    using Entry = std::list<std::weak_ptr<Session>>::iterator;

    // Adds `s` as the newest; past the limit the oldest one is closed.
    Entry add(const std::shared_ptr<Session>& s);
    void remove(Entry e) { list_.erase(e); }

private:
    size_t most_;
    std::list<std::weak_ptr<Session>> list_;
};

class Session : public std::enable_shared_from_this<Session> {
public:
    Session(tcp::socket s, const HttpLimits& limits, const HttpHandler& handler,
            const HttpAdmit& admit, Unproven& unproven)
        : stream_(std::move(s)), exchange_(stream_.get_executor()), limits_(limits),
          handler_(handler), admit_(admit), unproven_(unproven), serial_(++connections_) {}

    void start() {
        markUnproven();
        awaitRequest(limits_.firstByte);
    }

    // Taken off the list by a newer connection (on this same thread): closes on its own
    // executor.
    void evict() {
        entry_.reset();
        asio::post(stream_.get_executor(), [self = shared_from_this()] { self->close(); });
    }

private:
    void markUnproven() {
        if (!entry_)
            entry_ = unproven_.add(shared_from_this());
    }
    void markProven() {
        if (entry_)
            unproven_.remove(*std::exchange(entry_, std::nullopt));
    }

    enum class After { next, close, drain };

    // Waits up to `wait` for the first byte of the next request: its limits count from there.
    void awaitRequest(std::chrono::milliseconds wait) {
        parser_.emplace();
        configure(*parser_, limits_);
        if (buffer_.size() > 0) // pipelined: it has arrived already
            return readHeader();
        stream_.expires_after(wait);
        stream_.async_read_some(buffer_.prepare(1024),
                                [self = shared_from_this()](beast::error_code ec, size_t n) {
                                    if (ec)
                                        return self->close();
                                    self->buffer_.commit(n);
                                    self->readHeader();
                                });
    }

    void readHeader() {
        start_ = Clock::now();
        stream_.expires_at(start_ + limits_.header);
        http::async_read_header(
            stream_, buffer_, *parser_,
            [self = shared_from_this()](beast::error_code ec, size_t) { self->onHeader(ec); });
    }

    void onHeader(beast::error_code ec) {
        if (ec)
            return close(); // includes headers over 16 KiB and a declared body over maxBody
        request_ = requestHead(*parser_);
        request_.connection = serial_;
        const auto& msg = parser_->get();
        keepAlive_ = msg.keep_alive();
        version_ = msg.version();
        head_ = msg.method() == http::verb::head;
        if (admit_)
            if (auto refusal = admit_(request_))
                return write(std::move(*refusal), After::drain);
        markProven();
        parser_->get().body().keep = limits_.keptBody;
        stream_.expires_at(start_ + limits_.request);
        http::async_read(
            stream_, buffer_, *parser_,
            [self = shared_from_this()](beast::error_code e, size_t) { self->onBody(e); });
    }

    void onBody(beast::error_code ec) {
        if (ec)
            return close(); // includes a body beyond maxBody and the request time limit
        stream_.expires_never();
        request_.body = std::move(parser_->get().body().data);
        // The handler has what is left of the exchange limit; past it the connection closes
        // and the reply, when it comes, is dropped (what the handler did stays done).
        awaitingReply_ = true;
        exchange_.expires_at(start_ + limits_.write);
        exchange_.async_wait([self = shared_from_this()](beast::error_code e) {
            if (!e && self->awaitingReply_) {
                self->awaitingReply_ = false;
                self->close();
            }
        });
        auto exec = stream_.get_executor();
        std::weak_ptr<Session> weak = shared_from_this();
        handler_(std::move(request_), [exec, weak](HttpResponse resp) {
            asio::post(exec, [weak, resp = std::move(resp)]() mutable {
                if (auto self = weak.lock())
                    self->onReply(std::move(resp));
            });
        });
    }

    void onReply(HttpResponse r) {
        if (!awaitingReply_)
            return;
        awaitingReply_ = false;
        exchange_.cancel();
        write(std::move(r), keepAlive_ ? After::next : After::close);
    }

    void write(HttpResponse r, After after) {
        // A refusal, at admission or by the handler, proves nothing about the connection.
        if (r.status >= 400)
            markUnproven();
        auto res = std::make_shared<http::response<http::string_body>>();
        res->version(version_);
        res->result(static_cast<unsigned>(r.status));
        for (auto& [k, v] : r.headers)
            res->insert(k, v);
        res->keep_alive(after == After::next);
        // A HEAD reply has the headers a GET would have, its length included, and no body.
        if (head_) {
            res->content_length(r.body.size());
        } else {
            res->body() = std::move(r.body);
            res->prepare_payload();
        }
        stream_.expires_at(start_ + limits_.write);
        http::async_write(stream_, *res,
                          [self = shared_from_this(), res, after](beast::error_code ec, size_t) {
                              if (ec || after == After::close)
                                  return self->close();
                              if (after == After::drain)
                                  return self->drain();
                              self->awaitRequest(self->limits_.idle);
                          });
    }

    // A refused request's body is read and dropped before the connection closes: closing
    // with unread data resets the connection, and the client could lose the refusal.
    void drain() {
        if (parser_->is_done())
            return close();
        stream_.expires_at(start_ + limits_.request);
        http::async_read(stream_, buffer_, *parser_,
                         [self = shared_from_this()](beast::error_code, size_t) { self->close(); });
    }

    void close() {
        markProven(); // it no longer counts either way
        beast::error_code ignored;
        stream_.socket().shutdown(tcp::socket::shutdown_both, ignored);
        stream_.socket().close(ignored);
    }

    beast::tcp_stream stream_;
    asio::steady_timer exchange_;
    beast::flat_buffer buffer_;
    std::optional<Parser> parser_;
    HttpRequest request_;
    const HttpLimits& limits_;
    const HttpHandler& handler_;
    const HttpAdmit& admit_;
    Unproven& unproven_;
    std::optional<Unproven::Entry> entry_;
    Clock::time_point start_;
    bool keepAlive_ = false;
    bool head_ = false;
    bool awaitingReply_ = false;
    unsigned version_ = 11;
    const uint64_t serial_;
    static inline std::atomic<uint64_t> connections_{0};
};

Unproven::Entry Unproven::add(const std::shared_ptr<Session>& s) {
    list_.push_back(s);
    auto entry = std::prev(list_.end());
    while (list_.size() > most_ && list_.begin() != entry) {
        auto oldest = list_.front().lock();
        list_.pop_front();
        if (oldest)
            oldest->evict();
    }
    return entry;
}

class BeastServer final : public HttpServer {
public:
    BeastServer(HttpLimits limits)
        : limits_(limits), unproven_(std::max<size_t>(limits.unproven, 1)), acceptor_(io_) {}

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

    void serve(HttpHandler handler, HttpAdmit admit) override {
        handler_ = std::move(handler);
        admit_ = std::move(admit);
        accept();
        io_.run();
    }

    void stop() override { io_.stop(); }

private:
    void accept() {
        acceptor_.async_accept(asio::make_strand(io_), [this](beast::error_code ec, tcp::socket s) {
            if (!ec) {
                std::make_shared<Session>(std::move(s), limits_, handler_, admit_, unproven_)
                    ->start();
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
    Unproven unproven_; // before io_: the sessions that io_ holds go first
    asio::io_context io_{1};
    tcp::acceptor acceptor_;
    asio::steady_timer retry_{io_};
    HttpHandler handler_;
    HttpAdmit admit_;
};
} // namespace

Result<std::unique_ptr<HttpServer>> HttpServer::listen(const std::string& address, uint16_t port,
                                                       HttpLimits limits) {
    auto s = std::make_unique<BeastServer>(limits);
    if (auto r = s->open(address, port); !r)
        return fail(r.error());
    return std::unique_ptr<HttpServer>(std::move(s));
}

Result<HttpRequest> parseRequest(std::string_view bytes, const HttpLimits& limits) {
    Parser p;
    configure(p, limits);
    beast::error_code ec;
    // Without the eager option the parser stops after the header, as a connection does.
    size_t n = p.put(asio::buffer(bytes.data(), bytes.size()), ec);
    if (ec || !p.is_header_done())
        return fail(ec ? ec.message() : "incomplete header");
    bytes.remove_prefix(n);
    HttpRequest req = requestHead(p);
    p.get().body().keep = limits.keptBody;
    while (!p.is_done()) {
        n = p.put(asio::buffer(bytes.data(), bytes.size()), ec);
        if (ec)
            return fail(ec.message());
        if (n == 0)
            return fail("incomplete body");
        bytes.remove_prefix(n);
    }
    req.body = std::move(p.get().body().data);
    return req;
}

} // namespace velmaro
