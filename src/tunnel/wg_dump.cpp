#include "tunnel/wg_dump.h"

#include <charconv>

namespace velmaro {

namespace {
std::vector<std::string_view> fields(std::string_view line) {
    std::vector<std::string_view> out;
    for (;;) {
        size_t tab = line.find('\t');
        out.push_back(line.substr(0, tab));
        if (tab == std::string_view::npos)
            return out;
        line.remove_prefix(tab + 1);
    }
}

template <class T> bool number(std::string_view s, T& out) {
    auto r = std::from_chars(s.data(), s.data() + s.size(), out);
    return r.ec == std::errc() && r.ptr == s.data() + s.size();
}
} // namespace

Result<std::vector<PeerCounters>> parseWgDump(std::string_view dump) {
    std::vector<PeerCounters> peers;
    bool first = true;
    while (!dump.empty()) {
        size_t lf = dump.find('\n');
        std::string_view line = dump.substr(0, lf);
        dump.remove_prefix(lf == std::string_view::npos ? dump.size() : lf + 1);
        if (line.empty())
            continue;
        if (first) { // the interface itself
            first = false;
            continue;
        }
        auto f = fields(line);
        PeerCounters p;
        if (f.size() < 8 || !number(f[4], p.lastHandshake) || !number(f[5], p.rx) ||
            !number(f[6], p.tx))
            return fail(std::string("wg : sortie inattendue"));
        if (p.lastHandshake < 0)
            p.lastHandshake = 0;
        peers.push_back(p);
    }
    if (first)
        return fail(std::string("wg : sortie inattendue"));
    return peers;
}

} // namespace velmaro
