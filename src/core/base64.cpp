#include "core/base64.h"

namespace velmaro {

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

int sextet(char c) {
    if (c >= 'A' && c <= 'Z')
        return c - 'A';
    if (c >= 'a' && c <= 'z')
        return c - 'a' + 26;
    if (c >= '0' && c <= '9')
        return c - '0' + 52;
    if (c == '+')
        return 62;
    if (c == '/')
        return 63;
    return -1;
}

} // namespace

std::string base64Encode(std::span<const uint8_t> bytes) {
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    for (size_t i = 0; i < bytes.size(); i += 3) {
        size_t left = bytes.size() - i;
        uint32_t chunk = uint32_t{bytes[i]} << 16;
        if (left > 1)
            chunk |= uint32_t{bytes[i + 1]} << 8;
        if (left > 2)
            chunk |= bytes[i + 2];
        out += kAlphabet[chunk >> 18 & 63];
        out += kAlphabet[chunk >> 12 & 63];
        out += left > 1 ? kAlphabet[chunk >> 6 & 63] : '=';
        out += left > 2 ? kAlphabet[chunk & 63] : '=';
    }
    return out;
}

std::optional<std::vector<uint8_t>> base64Decode(std::string_view text) {
    if (text.size() % 4 != 0)
        return std::nullopt;
    size_t padding = 0;
    if (!text.empty() && text.back() == '=')
        padding = text[text.size() - 2] == '=' ? 2 : 1;

    std::vector<uint8_t> out;
    out.reserve(text.size() / 4 * 3);
    for (size_t i = 0; i < text.size(); i += 4) {
        bool lastQuad = i + 4 == text.size();
        size_t dataChars = lastQuad ? 4 - padding : 4;
        uint32_t chunk = 0;
        for (size_t k = 0; k < 4; ++k) {
            int v = k < dataChars ? sextet(text[i + k]) : 0;
            if (v < 0)
                return std::nullopt;
            chunk = chunk << 6 | static_cast<uint32_t>(v);
        }
        // Bits below the last whole byte must be zero, or two texts would give the same bytes.
        if ((padding == 1 && lastQuad && (chunk & 0xff) != 0) ||
            (padding == 2 && lastQuad && (chunk & 0xffff) != 0))
            return std::nullopt;
        out.push_back(static_cast<uint8_t>(chunk >> 16));
        if (dataChars > 2)
            out.push_back(static_cast<uint8_t>(chunk >> 8 & 0xff));
        if (dataChars > 3)
            out.push_back(static_cast<uint8_t>(chunk & 0xff));
    }
    return out;
}

} // namespace velmaro
