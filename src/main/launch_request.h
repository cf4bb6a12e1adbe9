// A second start's way to a single-use launch address: it asks the running interface, named
// by the open address in ui.addr, and proves itself with that address's session token.
#pragma once

#include <string>

#include "account/http_transport.h"
#include "core/error.h"

namespace velmaro {

// The launch address the interface at `openURL` issues, or an error when it does not answer,
// refuses, or answers with an address that is not its own.
Result<std::string> requestLaunchURL(const std::string& openURL, const HttpTransport& transport);
Result<std::string> requestLaunchURL(const std::string& openURL);

} // namespace velmaro
