/*
 * Cleans a path by its text alone, without touching the disk, so symbolic links are not resolved.
 * The part after the root is split into elements, which are kept on a stack that ".." pops, and
 * what remains is joined with single separators.
 */
#include "tunnel/config_path_check.h"

#include <vector>

namespace velmaro {

std::string cleanPath(const std::string& path, char sep) {
    auto isSep = [sep](char c) { return c == sep || (sep == '\\' && c == '/'); };
    // A leading root ("/", "\\", "C:\\") is kept as it is; ".." never climbs above it.
    size_t rootLen = 0;
    if (sep == '\\' && path.size() >= 2 && path[1] == ':')
        rootLen = 2;
    // A drive without a separator stays relative: "C:a" remains "C:a" and does not become "C:\a".
    bool rooted = rootLen < path.size() && isSep(path[rootLen]);
    std::string root = path.substr(0, rootLen) + (rooted ? std::string(1, sep) : "");

    std::vector<std::string> parts;
    size_t i = rootLen;
    while (i < path.size()) {
        while (i < path.size() && isSep(path[i]))
            ++i;
        size_t j = i;
        while (j < path.size() && !isSep(path[j]))
            ++j;
        std::string part = path.substr(i, j - i);
        i = j;
        if (part.empty() || part == ".")
            continue;
        if (part == "..") {
            // A relative path keeps the ".." it cannot resolve: "a/../../b" gives "../b", while
            // "/../b" gives "/b".
            if (!parts.empty() && parts.back() != "..")
                parts.pop_back();
            else if (!rooted)
                parts.push_back(part);
            continue;
        }
        parts.push_back(part);
    }
    std::string out = root;
    for (size_t k = 0; k < parts.size(); ++k)
        out += (k ? std::string(1, sep) : "") + parts[k];
    return out.empty() ? "." : out;
}

} // namespace velmaro
