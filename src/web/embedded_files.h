// Files compiled into the executable from ui/ and payload/.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmaro {

struct EmbeddedFile {
    std::string_view path; // "ui/index.html"
    std::string_view data;
};

const std::vector<EmbeddedFile>& embeddedFiles();

inline std::optional<std::string_view> embeddedFile(std::string_view path) {
    for (const auto& f : embeddedFiles())
        if (f.path == path)
            return f.data;
    return std::nullopt;
}

} // namespace velmaro
