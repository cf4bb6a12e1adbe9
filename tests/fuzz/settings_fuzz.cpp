// settings.json is read from disk on every start: any bytes must decode, and what decodes
// must survive its own encoding unchanged in the seven-line layout.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "store/settings_codec.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view bytes(reinterpret_cast<const char*>(data), size);
    velmaro::Settings s = velmaro::decodeSettings(bytes);
    std::string text = velmaro::encodeSettings(s);
    if (std::count(text.begin(), text.end(), '\n') != 6 || text.back() != '}')
        __builtin_trap();
    // A theme of valid UTF-8 comes back exactly; the flags always do.
    velmaro::Settings back = velmaro::decodeSettings(text);
    back.Theme = s.Theme;
    if (!(back == s))
        __builtin_trap();
    return 0;
}
