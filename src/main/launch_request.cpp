#include "main/launch_request.h"

#include <nlohmann/json.hpp>

#include "web/webui.h"

namespace velmaro {

namespace {
constexpr std::string_view kScheme = "http://";
constexpr std::string_view kOpenPath = "/open?t=";

struct OpenAddress {
    std::string host; // "127.0.0.1:port"
    std::string token;
};

Result<OpenAddress> parseOpenURL(const std::string& url) {
    auto open = url.find(kOpenPath);
    if (!url.starts_with(kScheme) || open == std::string::npos || open <= kScheme.size())
        return fail("adresse de l'interface illisible");
    OpenAddress a{url.substr(kScheme.size(), open - kScheme.size()),
                  url.substr(open + kOpenPath.size())};
    if (a.host.find('/') != std::string::npos || a.token.empty())
        return fail("adresse de l'interface illisible");
    return a;
}
} // namespace

Result<std::string> requestLaunchURL(const std::string& openURL, const HttpTransport& transport) {
    auto addr = parseOpenURL(openURL);
    if (!addr)
        return fail(addr.error());
    HttpPost post{
        .url = std::string(kScheme) + addr->host + kLaunchURLPath,
        .headers = {{"Cookie", "vvpn=" + addr->token}, {"Content-Type", "application/json"}},
        .body = "{}"};
    auto raw = transport.post(post);
    if (!raw)
        return fail(raw.error());
    auto reply = nlohmann::json::parse(raw->body, nullptr, false);
    const std::string own = std::string(kScheme) + addr->host + "/open?c=";
    if (raw->status != 200 || !reply.is_object() || reply.value("ok", false) != true ||
        !reply["url"].is_string() || !reply["url"].get<std::string>().starts_with(own))
        return fail("l'interface n'a donné aucune adresse d'ouverture");
    return reply["url"].get<std::string>();
}

Result<std::string> requestLaunchURL(const std::string& openURL) {
    // Loopback only: no proxy, and a running interface answers at once.
    auto transport = makeHttpTransport(
        {.timeout = std::chrono::seconds(3), .reuseConnections = false, .useProxy = false});
    return requestLaunchURL(openURL, *transport);
}

} // namespace velmaro
