/*
 * Reads process and boot facts from /proc, and reports an unreadable file as an empty result, not
 * an error. Start times count from boot, so two of them are comparable only under the same boot
 * identifier.
 */
#include "sys/proc_linux.h"

#include <charconv>
#include <string_view>
#include <vector>

#include "core/files.h"

namespace velmaro {

std::optional<uint64_t> processStartTime(pid_t pid) {
    if (pid <= 0)
        return std::nullopt;
    auto stat = readFile("/proc/" + std::to_string(pid) + "/stat");
    if (!stat)
        return std::nullopt;
    // The command name may hold spaces and parentheses: fields start after the last ')'.
    size_t close = stat->rfind(')');
    if (close == std::string::npos)
        return std::nullopt;
    // After it: field 3 (the state) first, field 22 (the start time) twentieth.
    std::vector<std::string_view> f;
    // For "42 (a) b) S 1 ..." this leaves " S 1 ...", so f[0] is "S". The views point into *stat,
    // which must outlive them.
    std::string_view rest = std::string_view(*stat).substr(close + 1);
    while (!rest.empty() && f.size() < 20) {
        while (!rest.empty() && rest.front() == ' ')
            rest.remove_prefix(1);
        size_t end = rest.find(' ');
        f.push_back(rest.substr(0, end));
        rest.remove_prefix(end == std::string_view::npos ? rest.size() : end);
    }
    // A zombie or dead process still has its entry, but counts as ended.
    if (f.size() < 20 || f[0] == "Z" || f[0] == "X")
        return std::nullopt;
    std::string_view value = f[19];
    uint64_t t = 0;
    auto r = std::from_chars(value.data(), value.data() + value.size(), t);
    if (r.ec != std::errc())
        return std::nullopt;
    return t;
}

std::string currentBootId() {
    auto id = readFile("/proc/sys/kernel/random/boot_id");
    if (!id)
        return {};
    while (!id->empty() && (id->back() == '\n' || id->back() == ' '))
        id->pop_back();
    return *id;
}

} // namespace velmaro
