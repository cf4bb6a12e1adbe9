// The account service client: one JSON POST per call, every failure a French text that can
// be shown as it is.
#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "account/api_error.h"
#include "account/api_types.h"
#include "account/http_transport.h"
#include "account/reply.h"
#include "account/request_body.h"
#include "core/error.h"

namespace velmaro {

inline constexpr std::chrono::seconds kCallLimit{12};
inline constexpr std::chrono::seconds kExitAddressCallLimit{4};

// Never changed after it is built, so any number of threads may call it at once.
class Client {
public:
    std::string Base;  // the whole endpoint URL
    std::string Token; // empty for the pairing client
    std::shared_ptr<const HttpTransport> HTTP;

    // Sends `action` with `members`; on a true "ok" fills `reply` when one is given.
    // Fails with the request-building error, kUnreachableText, kUnexpectedReplyText, the
    // reader's error for a reply record that does not fit, or an APIError.
    Status call(const std::string& action, const Members& members = {},
                ReplyRecord reply = {}) const;
};

// A client on the shared transport (12 s per exchange, kept-alive connections, proxy).
// `Base` is "VELMARO_API" when set and non-empty in a test build, else the account host's
// endpoint (a release build reads no override).
std::shared_ptr<const Client> newClient(const std::string& token);

// A client for one exit-address query: same `Base` and `Token`, 4 s per exchange, a new
// connection for the request and no proxy.
std::shared_ptr<const Client> newExitAddressClient(const Client& from);

// True when `token` can travel in the token header: no character that could end the header
// line. A client whose token fails this check refuses every request.
bool tokenFitsHeader(const std::string& token);

// The user agent sent by this edition: "VELMARO-VPN/1.0.8 (Windows)" or "(Linux)".
std::string userAgent();

} // namespace velmaro
