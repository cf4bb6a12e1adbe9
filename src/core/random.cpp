#include "core/random.h"

#include <vector>

namespace velmaro {

Result<std::string> randomHex(size_t bytes) {
    std::vector<unsigned char> raw(bytes);
    if (auto r = randomBytes(raw.data(), raw.size()); !r)
        return fail(r.error());
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(2 * bytes);
    for (unsigned char b : raw) {
        out += digits[b >> 4];
        out += digits[b & 0x0f];
    }
    return out;
}

} // namespace velmaro
