#include "tunnel/wg_config.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>

#include "core/text.h"

namespace velmaro {

namespace {
std::string_view trim(std::string_view s) {
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front())))
        s.remove_prefix(1);
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back())))
        s.remove_suffix(1);
    return s;
}

std::vector<std::string> splitList(std::string_view s) {
    std::vector<std::string> out;
    for (;;) {
        size_t comma = s.find(',');
        auto part = trim(s.substr(0, comma));
        if (!part.empty())
            out.emplace_back(part);
        if (comma == std::string_view::npos)
            return out;
        s.remove_prefix(comma + 1);
    }
}

// Canonical padded base64 of 32 bytes: 43 data characters, the last carrying two zero bits.
bool isKey(std::string_view k) {
    static constexpr std::string_view alphabet =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    if (k.size() != 44 || k[43] != '=')
        return false;
    for (size_t i = 0; i < 43; ++i)
        if (alphabet.find(k[i]) == std::string_view::npos)
            return false;
    return (alphabet.find(k[42]) & 0x3) == 0;
}

template <class T> bool parseNumber(std::string_view s, T& out) {
    auto r = std::from_chars(s.data(), s.data() + s.size(), out);
    return r.ec == std::errc() && r.ptr == s.data() + s.size();
}

bool isIpText(std::string_view a, bool& v6) {
    if (a.empty())
        return false;
    v6 = a.find(':') != std::string_view::npos;
    for (char c : a)
        if (!(std::isxdigit(static_cast<unsigned char>(c)) || c == ':' || c == '.'))
            return false;
    if (!v6) {
        int parts = 0;
        for (std::string_view rest = a;; ++parts) {
            size_t dot = rest.find('.');
            unsigned v = 0;
            if (!parseNumber(rest.substr(0, dot), v) || v > 255)
                return false;
            if (dot == std::string_view::npos)
                return parts == 3;
            rest.remove_prefix(dot + 1);
        }
    }
    return true;
}

bool isPrefix(std::string_view p) {
    size_t slash = p.find('/');
    bool v6 = false;
    if (!isIpText(p.substr(0, slash), v6))
        return false;
    if (slash == std::string_view::npos)
        return true;
    unsigned len = 0;
    return parseNumber(p.substr(slash + 1), len) && len <= (v6 ? 128u : 32u);
}

bool isEndpoint(std::string_view e) {
    size_t colon = e.rfind(':');
    if (colon == std::string_view::npos || colon == 0)
        return false;
    unsigned port = 0;
    if (!parseNumber(e.substr(colon + 1), port) || port == 0 || port > 65535)
        return false;
    auto host = e.substr(0, colon);
    if (host.front() == '[')
        return host.size() > 2 && host.back() == ']';
    return host.find_first_of(" \t[]") == std::string_view::npos;
}

Error lineError(size_t line, const std::string& what) {
    return Error("configuration : ligne " + std::to_string(line) + " : " + what);
}

enum class Section { None, Interface, Peer };

Status interfaceKey(WgConfig& c, const std::string& key, std::string_view value, size_t line) {
    if (key == "privatekey") {
        if (!isKey(value))
            return fail(lineError(line, "clé privée invalide"));
        c.privateKey = value;
    } else if (key == "address") {
        for (auto& a : splitList(value)) {
            if (!isPrefix(a))
                return fail(lineError(line, "adresse invalide"));
            c.addresses.push_back(a);
        }
    } else if (key == "dns") {
        for (auto& a : splitList(value)) {
            bool v6 = false;
            if (!isIpText(a, v6))
                return fail(lineError(line, "DNS invalide"));
            c.dns.push_back(a);
        }
    } else if (key == "listenport" || key == "mtu") {
        uint16_t v = 0;
        if (!parseNumber(value, v))
            return fail(lineError(line, "nombre invalide"));
        (key == "mtu" ? c.mtu : c.listenPort) = v;
    } else {
        return fail(lineError(line, "clé inconnue dans [Interface]"));
    }
    return {};
}

Status peerKey(WgPeer& p, const std::string& key, std::string_view value, size_t line) {
    if (key == "publickey" || key == "presharedkey") {
        if (!isKey(value))
            return fail(lineError(line, "clé invalide"));
        (key == "publickey" ? p.publicKey : p.presharedKey) = value;
    } else if (key == "endpoint") {
        if (!isEndpoint(value))
            return fail(lineError(line, "point d'accès invalide"));
        p.endpoint = value;
    } else if (key == "allowedips") {
        for (auto& a : splitList(value)) {
            if (!isPrefix(a))
                return fail(lineError(line, "routes invalides"));
            p.allowedIps.push_back(a);
        }
    } else if (key == "persistentkeepalive") {
        if (asciiLower(value) == "off")
            p.persistentKeepalive = 0;
        else if (!parseNumber(value, p.persistentKeepalive))
            return fail(lineError(line, "keepalive invalide"));
    } else {
        return fail(lineError(line, "clé inconnue dans [Peer]"));
    }
    return {};
}
} // namespace

bool validTunnelName(std::string_view name) {
    if (name.empty() || name.size() > 32)
        return false;
    for (char c : name)
        if (!(std::isalnum(static_cast<unsigned char>(c)) ||
              std::string_view("_=+.-").find(c) != std::string_view::npos))
            return false;
    // Windows reserves these device names, with or without an extension.
    static constexpr std::array<std::string_view, 22> reserved = {
        "con",  "prn",  "aux",  "nul",  "com1", "com2", "com3", "com4", "com5", "com6", "com7",
        "com8", "com9", "lpt1", "lpt2", "lpt3", "lpt4", "lpt5", "lpt6", "lpt7", "lpt8", "lpt9"};
    std::string base = asciiLower(name.substr(0, name.find('.')));
    return std::find(reserved.begin(), reserved.end(), base) == reserved.end();
}

Result<WgConfig> parseWgQuick(std::string_view text, const std::string& name) {
    if (!validTunnelName(name))
        return fail(std::string("nom de tunnel invalide"));
    WgConfig c;
    c.name = name;
    Section section = Section::None;
    bool sawInterface = false;
    size_t lineNo = 0;
    while (!text.empty()) {
        size_t lf = text.find('\n');
        std::string_view raw = text.substr(0, lf);
        text.remove_prefix(lf == std::string_view::npos ? text.size() : lf + 1);
        ++lineNo;
        auto line = trim(raw.substr(0, raw.find('#')));
        if (line.empty())
            continue;
        auto l = asciiLower(line);
        if (l == "[interface]") {
            if (sawInterface)
                return fail(lineError(lineNo, "section [Interface] en double"));
            section = Section::Interface;
            sawInterface = true;
            continue;
        }
        if (l == "[peer]") {
            section = Section::Peer;
            c.peers.emplace_back();
            continue;
        }
        size_t eq = line.find('=');
        if (eq == std::string_view::npos)
            return fail(lineError(lineNo, "ligne sans « = »"));
        auto key = asciiLower(trim(line.substr(0, eq)));
        auto value = trim(line.substr(eq + 1));
        Status s = section == Section::Interface ? interfaceKey(c, key, value, lineNo)
                   : section == Section::Peer    ? peerKey(c.peers.back(), key, value, lineNo)
                                                 : fail(lineError(lineNo, "hors section"));
        if (!s)
            return fail(s.error());
    }
    if (!sawInterface || c.privateKey.empty())
        return fail(std::string("configuration : clé privée absente"));
    for (auto& p : c.peers)
        if (p.publicKey.empty())
            return fail(std::string("configuration : clé publique du pair absente"));
    return c;
}

std::string renderWgQuick(const WgConfig& c) {
    auto join = [](const std::vector<std::string>& v) {
        std::string out;
        for (auto& s : v)
            out += (out.empty() ? "" : ", ") + s;
        return out;
    };
    std::string t = "[Interface]\nPrivateKey = " + c.privateKey + "\n";
    if (!c.addresses.empty())
        t += "Address = " + join(c.addresses) + "\n";
    if (!c.dns.empty())
        t += "DNS = " + join(c.dns) + "\n";
    if (c.listenPort)
        t += "ListenPort = " + std::to_string(*c.listenPort) + "\n";
    if (c.mtu)
        t += "MTU = " + std::to_string(*c.mtu) + "\n";
    for (auto& p : c.peers) {
        t += "\n[Peer]\nPublicKey = " + p.publicKey + "\n";
        if (!p.presharedKey.empty())
            t += "PresharedKey = " + p.presharedKey + "\n";
        if (!p.endpoint.empty())
            t += "Endpoint = " + p.endpoint + "\n";
        if (!p.allowedIps.empty())
            t += "AllowedIPs = " + join(p.allowedIps) + "\n";
        if (p.persistentKeepalive)
            t += "PersistentKeepalive = " + std::to_string(p.persistentKeepalive) + "\n";
    }
    return t;
}

} // namespace velmaro
