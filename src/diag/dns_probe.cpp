#include "diag/dns_probe.h"

#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/udp.hpp>

#include "build_settings.h"
#include "core/random.h"
#include "diag/asio_deadline.h"
#include "diag/diag.h"
#include "diag/endpoint_text.h"

namespace velmaro {

namespace asio = boost::asio;
using asio::ip::udp;

namespace {

constexpr size_t kHeaderBytes = 12;
constexpr size_t kReplyBufferBytes = 512;

// Length-prefixed labels ending with the zero byte; false for a name labels cannot carry.
bool appendLabels(std::vector<uint8_t>& out, std::string_view name) {
    if (name.ends_with('.'))
        name.remove_suffix(1); // the root label is the zero byte that follows anyway
    if (name.empty())
        return false;
    for (size_t start = 0; start <= name.size();) {
        const size_t dot = std::min(name.find('.', start), name.size());
        const std::string_view label = name.substr(start, dot - start);
        if (label.empty() || label.size() > 63)
            return false;
        out.push_back(static_cast<uint8_t>(label.size()));
        out.insert(out.end(), label.begin(), label.end());
        start = dot + 1;
    }
    out.push_back(0);
    return true;
}

Error socketError(const std::string& server, const boost::system::error_code& ec) {
    Error e(server + " : " + ec.message());
    e.sysCode = ec.value();
    return e;
}

} // namespace

Result<std::vector<uint8_t>> dnsQuery(std::array<uint8_t, 2> identifier, const std::string& name) {
    std::vector<uint8_t> query = {
        identifier[0], identifier[1], 0x01, 0x00, // a standard query, recursion desired
        0x00,          0x01,                      // one question
        0x00,          0x00,          0x00, 0x00,
        0x00,          0x00, // no answer, authority or additional records
    };
    if (!appendLabels(query, name))
        return fail("nom de test DNS invalide : " + name);
    query.insert(query.end(), {0x00, 0x01, 0x00, 0x01}); // type A, class IN
    return query;
}

Result<std::chrono::nanoseconds> dnsProbeAt(const std::string& address,
                                            const DnsProbeTarget& target) {
    const std::string server = endpointText(address, target.port);
    std::array<uint8_t, 2> id{};
    if (auto drawn = randomBytes(id.data(), id.size()); !drawn)
        return fail(drawn.error());
    auto query = dnsQuery(id, target.testName);
    if (!query)
        return fail(query.error());
    boost::system::error_code ec;
    const auto ip = asio::ip::make_address(address, ec);
    if (ec)
        return fail(socketError(server, ec));

    asio::io_context io;
    udp::socket socket(io);
    // Connected, so that only the server's datagrams arrive and a refusal ends the wait.
    socket.connect(udp::endpoint(ip, target.port), ec);
    if (ec)
        return fail(socketError(server, ec));

    const auto start = SteadyClock::now();
    std::array<uint8_t, kReplyBufferBytes> reply{};
    size_t received = 0;
    SteadyClock::duration elapsed{};
    boost::system::error_code result = asio::error::timed_out;
    socket.async_send(asio::buffer(*query), [&](const boost::system::error_code& sent, size_t) {
        if (sent) {
            result = sent;
            return;
        }
        socket.async_receive(asio::buffer(reply),
                             [&](const boost::system::error_code& got, size_t n) {
                                 elapsed = SteadyClock::now() - start;
                                 result = got;
                                 received = n;
                             });
    });
    runUntil(io, socket, start + target.limit);
    if (result == asio::error::operation_aborted)
        result = asio::error::timed_out;
    if (result)
        return fail(socketError(server, result));
    if (received < kHeaderBytes || reply[0] != id[0] || reply[1] != id[1])
        return fail(server + " : réponse DNS non reconnue");
    return std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed);
}

Result<std::chrono::nanoseconds> dnsProbe(const std::string& address) {
    return dnsProbeAt(address, {.port = 53, .testName = build::kDnsTestName});
}

} // namespace velmaro
