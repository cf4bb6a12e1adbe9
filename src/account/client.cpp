#include "account/client.h"

#include <algorithm>
#include <cstdlib>

#include "build_settings.h"
#include "core/version.h"

namespace velmaro {

namespace {
const std::shared_ptr<const HttpTransport>& sharedTransport() {
    static const std::shared_ptr<const HttpTransport> transport =
        makeHttpTransport({.timeout = kCallLimit, .reuseConnections = true, .useProxy = true});
    return transport;
}

std::string defaultBase() {
    // The override points the account calls elsewhere: a test seam, so that no switch of the
    // built-in endpoint ships in a release build.
    const char* override = build::kTestSeams ? std::getenv("VELMARO_API") : nullptr;
    if (override && *override)
        return override;
    return std::string("https://") + build::kAccountHost + "/api/vpn_app.php";
}
} // namespace

// A header value must not be able to end its line and start another header.
bool tokenFitsHeader(const std::string& token) {
    return std::none_of(token.begin(), token.end(),
                        [](char c) { return c == '\r' || c == '\n' || c == '\0'; });
}

std::string userAgent() {
    return std::string("VELMARO-VPN/") + kVersion + " (" + editionName() + ")";
}

Status Client::call(const std::string& action, const Members& members, ReplyRecord reply) const {
    HttpPost post;
    post.url = Base;
    post.body = encodeRequestBody(action, members);
    post.headers = {{"Content-Type", "application/json"}, {"User-Agent", userAgent()}};
    if (!Token.empty()) {
        if (!tokenFitsHeader(Token))
            return fail("Jeton d'appareil invalide.");
        post.headers.emplace_back("X-VELMARO-Token", Token);
    }
    if (!HTTP)
        return fail(kUnreachableText);
    auto raw = HTTP->post(post);
    if (!raw)
        return fail(raw.error());
    return decodeReply(*raw, reply);
}

std::shared_ptr<const Client> newClient(const std::string& token) {
    auto c = std::make_shared<Client>();
    c->Base = defaultBase();
    c->Token = token;
    c->HTTP = sharedTransport();
    return c;
}

std::shared_ptr<const Client> newExitAddressClient(const Client& from) {
    auto c = std::make_shared<Client>();
    c->Base = from.Base;
    c->Token = from.Token;
    // One transport for every such client: it still opens a new connection for each
    // request, and keeps what makes the next one cheap (the parsed certificate authorities).
    static const std::shared_ptr<const HttpTransport> transport = makeHttpTransport(
        {.timeout = kExitAddressCallLimit, .reuseConnections = false, .useProxy = false});
    c->HTTP = transport;
    return c;
}

} // namespace velmaro
