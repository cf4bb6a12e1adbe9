/*
 * Finds the interface through its address file, talks to its API and starts it when nobody
 * listens. running reads the address and proves it with one state request; reach calls it first,
 * launches the program just when the error carries kNothingListens, then polls the file until a
 * new address answers. That code therefore has to survive from the HTTP layer through exchange up
 * to reach. A link keeps nothing but the address, so each call opens its own connection.
 */
#include "cli/interface_link.h"

#include <thread>

#include "cli/loopback_http.h"
#include "core/files.h"
#include "sys/process.h"

namespace velmaro {

namespace {
using json = nlohmann::json;
using namespace std::chrono_literals;

constexpr auto kStateLimit = 10s;
constexpr auto kStartLimit = 20s;

const char kUnreachable[] = "l'application VELMARO VPN ne répond pas";

std::string addrFile(const std::string& dataDir) {
    return dataDir + pathSeparator() + "ui.addr";
}

// An unreadable file and a malformed text look the same to callers: no address.
std::optional<InterfaceAddress> readAddress(const std::string& dataDir) {
    auto text = readFile(addrFile(dataDir));
    return text ? parseInterfaceAddress(*text) : std::nullopt;
}

LoopbackRequest apiRequest(const InterfaceAddress& a, std::string method, std::string target,
                           std::string body) {
    LoopbackRequest r{
        .method = std::move(method), .target = std::move(target), .body = std::move(body)};
    r.headers = {{"Host", a.host()}, {"Cookie", "vvpn=" + a.token}};
    if (r.method == "POST")
        r.headers.emplace_back("Content-Type", "application/json");
    return r;
}
} // namespace

Result<json> InterfaceLink::exchange(const std::string& method, const std::string& target,
                                     const std::string& body,
                                     std::chrono::milliseconds limit) const {
    auto reply = loopbackExchange(addr_.port, apiRequest(addr_, method, target, body), limit);
    if (!reply)
        return fail(reply.error());
    // Other status codes are not examined: an error reply whose body is a JSON object still
    // reaches the caller with its own message.
    if (reply->status == 403)
        return fail("l'application VELMARO VPN a refusé la demande (adresse périmée ?)");
    // With exceptions off, a parse error gives a discarded value, which is not an object and so
    // fails the next test.
    auto value = json::parse(reply->body, nullptr, false);
    if (!value.is_object())
        return fail("réponse illisible de l'application VELMARO VPN");
    return value;
}

Result<json> InterfaceLink::state() const {
    return exchange("GET", "/api/state", "", kStateLimit);
}

Result<json> InterfaceLink::post(const std::string& action, const json& body,
                                 std::chrono::milliseconds limit) const {
    return exchange("POST", "/api/" + action, body.dump(), limit);
}

Status InterfaceLink::send(const std::string& action, const json& body) const {
    return loopbackSend(addr_.port, apiRequest(addr_, "POST", "/api/" + action, body.dump()),
                        kStateLimit);
}

bool InterfaceLink::listening() const {
    auto r = loopbackExchange(addr_.port, apiRequest(addr_, "GET", "/api/state", ""), 2s);
    // A reply of whatever status counts as listening, and so does an error other than a refused
    // connection.
    return r || r.error().sysCode != kNothingListens;
}

Result<InterfaceLink> InterfaceLink::running(const std::string& dataDir) {
    auto addr = readAddress(dataDir);
    if (!addr) {
        // A missing address is reported like a refused port, so that reach starts the program in
        // this case too.
        Error e(kUnreachable);
        e.sysCode = kNothingListens;
        return fail(e);
    }
    InterfaceLink link(*addr);
    if (auto s = link.state(); !s)
        return fail(s.error());
    return link;
}

Result<InterfaceLink> InterfaceLink::reach(const std::string& dataDir, const std::string& program) {
    auto first = running(dataDir);
    // Only when nobody serves the address: a refusal or a hung interface is reported as it is,
    // as a second start would only ask that same interface for a window.
    if (first || first.error().sysCode != kNothingListens)
        return first;
    // The file may still hold the address that just failed. Remembering it lets the loop wait for
    // a different one; if there was none, the first address that parses is tried.
    const auto stale = readAddress(dataDir);
    ProcessOptions quiet{.output = Output::Discard};
    if (auto started = startDetached(program, {"--background"}, quiet); !started)
        return fail(std::string(kUnreachable) + " : " + started.error().text);
    const auto deadline = std::chrono::steady_clock::now() + kStartLimit;
    while (std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(150ms);
        auto addr = readAddress(dataDir);
        if (!addr || addr == stale)
            continue;
        // A new address that does not answer yet is no failure: the loop tries again until the
        // deadline.
        if (auto link = running(dataDir))
            return link;
    }
    return fail(kUnreachable);
}

Result<std::string> interfaceProgramBeside(const std::string& selfPath) {
    auto slash = selfPath.find_last_of("/\\");
    if (slash == std::string::npos)
        return fail("emplacement du programme inconnu");
    // The executable's own suffix picks the name, and the folder keeps its separator:
    // "/opt/x/velmaro" gives "/opt/x/velmaro-vpn".
    const bool windows = selfPath.ends_with(".exe");
    return selfPath.substr(0, slash + 1) + (windows ? "velmaro-vpn.exe" : "velmaro-vpn");
}

} // namespace velmaro
