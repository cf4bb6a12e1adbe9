// UTF-8 text as a std::filesystem::path.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace velmaro {

// Through char8_t so that the text is read as UTF-8 on every platform, never in the
// Windows code page.
inline std::filesystem::path utf8Path(std::string_view text) {
    return std::filesystem::path(std::u8string(text.begin(), text.end()));
}

} // namespace velmaro
