// Tunnel parameters arrive from the account service and over the helper pipe: decoding,
// validating and rendering them must survive any input.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

#include "core/tunnel_params.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool ready = (velmaro::initHostnamePattern(), true);
    (void)ready;
    auto j = nlohmann::json::parse(data, data + size, nullptr, false);
    if (j.is_discarded())
        return 0;
    auto p = velmaro::tunnelParamsFromJson(j);
    if (!p)
        return 0;
    auto status = p->Validate();
    std::string text = p->WgQuick();
    std::string host = p->Host();
    // A record that passes must render to exactly eleven lines.
    if (status && std::count(text.begin(), text.end(), '\n') != 11)
        __builtin_trap();
    (void)host;
    return 0;
}
