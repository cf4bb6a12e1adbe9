// The WireGuard tunnel record shared by the interface process, the device secret and the
// helper, with the rules every one of those places applies.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/error.h"

namespace velmaro {

struct TunnelParams {
    std::string PrivateKey;
    std::string Address;
    std::string DNS;
    std::string ServerPub;
    std::string PSK;
    std::string Endpoint;
    std::string Allowed;
    int64_t Keepalive = 0;

    bool operator==(const TunnelParams&) const = default;

    // The first failing check, with its exact French message.
    [[nodiscard]] Status Validate() const;
    // The wg-quick configuration text (eleven LF-terminated lines); does not validate.
    [[nodiscard]] std::string WgQuick() const;
    // The endpoint's host: the text before its first ':' (or all of it).
    [[nodiscard]] std::string Host() const;
};

// Canonical padded standard base64 of exactly 32 bytes.
bool validKey(std::string_view key);

// The eight keys in record order, all present.
nlohmann::ordered_json toJson(const TunnelParams& p);
// Strict decoding: every member must have its JSON type; absent members keep empty values.
Result<TunnelParams> tunnelParamsFromJson(const nlohmann::json& j);

// Compiles the endpoint host-name pattern; called once at start-up before any thread uses it.
void initHostnamePattern();

} // namespace velmaro
