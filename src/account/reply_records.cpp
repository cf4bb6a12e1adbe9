// Record decoders for the replies of "pair", "config", "ip" and "status".
#include <limits>

#include "account/reply.h"

namespace velmaro {

using nlohmann::json;

namespace {

// Reads the members of one object; `path` names it in error texts ("conf", "profiles[1]").
class Fields {
public:
    Fields(const json& obj, std::string path) : obj_(obj), path_(std::move(path)) {}

    Status text(const char* key, std::string& out) const {
        const json* v = member(key);
        if (!v)
            return {};
        if (!v->is_string())
            return wrongType(key, "un texte");
        out = v->get<std::string>();
        return {};
    }

    Status flag(const char* key, bool& out) const {
        const json* v = member(key);
        if (!v)
            return {};
        if (!v->is_boolean())
            return wrongType(key, "un booléen");
        out = v->get<bool>();
        return {};
    }

    Status integer(const char* key, int64_t& out) const {
        const json* v = member(key);
        if (!v)
            return {};
        if (v->is_number_integer() && !v->is_number_unsigned()) {
            out = v->get<int64_t>();
            return {};
        }
        if (v->is_number_unsigned() &&
            v->get<uint64_t>() <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
            out = static_cast<int64_t>(v->get<uint64_t>());
            return {};
        }
        return wrongType(key, "un nombre entier");
    }

    // The nested object `key`, or none when absent or null.
    Result<const json*> object(const char* key) const {
        const json* v = member(key);
        if (v && !v->is_object())
            return wrongType(key, "un objet");
        return v;
    }

    Result<const json*> array(const char* key) const {
        const json* v = member(key);
        if (v && !v->is_array())
            return wrongType(key, "une liste");
        return v;
    }

    [[nodiscard]] std::string pathOf(const char* key) const {
        return path_.empty() ? std::string(key) : path_ + "." + key;
    }

private:
    const json* member(const char* key) const {
        auto it = obj_.find(key);
        if (it == obj_.end() || it->is_null())
            return nullptr;
        return &*it;
    }

    std::unexpected<Error> wrongType(const char* key, const char* expected) const {
        return fail("Réponse du serveur illisible : « " + pathOf(key) + " » devrait être " +
                    expected + ".");
    }

    const json& obj_;
    std::string path_;
};

// Runs each read in turn and stops at the first failure.
template <class... Reads> Status all(Reads&&... reads) {
    Status result;
    ((result = result ? reads() : result), ...);
    return result;
}

Status decodeConf(const Fields& parent, pairConf& out) {
    auto conf = parent.object("conf");
    if (!conf)
        return fail(conf.error());
    if (!*conf)
        return {};
    Fields f(**conf, parent.pathOf("conf"));
    return all(
        [&] { return f.text("address", out.Address); },
        [&] { return f.text("address6", out.Address6); }, [&] { return f.text("dns", out.DNS); },
        [&] { return f.text("endpoint", out.Endpoint); },
        [&] { return f.text("server_pub", out.ServerPub); }, [&] { return f.text("psk", out.PSK); },
        [&] { return f.text("allowed", out.Allowed); },
        [&] { return f.integer("keepalive", out.Keepalive); });
}

// Decodes the nested object `key` of `parent` with `read`, when it is present.
template <class Read> Status nested(const Fields& parent, const char* key, Read read) {
    auto obj = parent.object(key);
    if (!obj)
        return fail(obj.error());
    if (!*obj)
        return {};
    return read(Fields(**obj, parent.pathOf(key)));
}

Status decodeProfiles(const Fields& top, std::optional<std::vector<APIStatus::ProfileRec>>& out) {
    auto list = top.array("profiles");
    if (!list)
        return fail(list.error());
    if (!*list)
        return {};
    std::vector<APIStatus::ProfileRec> profiles;
    for (size_t i = 0; i < (*list)->size(); ++i) {
        const json& item = (**list)[i];
        APIStatus::ProfileRec p;
        if (!item.is_null()) {
            const std::string path = "profiles[" + std::to_string(i) + "]";
            if (!item.is_object())
                return fail("Réponse du serveur illisible : « " + path +
                            " » devrait être un objet.");
            Fields f(item, path);
            if (auto r = all([&] { return f.text("id", p.ID); },
                             [&] { return f.text("label", p.Label); },
                             [&] { return f.text("text", p.Text); });
                !r)
                return r;
        }
        profiles.push_back(std::move(p));
    }
    out = std::move(profiles);
    return {};
}

} // namespace

Status decodeRecord(const json& reply, pairResp& out) {
    Fields f(reply, "");
    return all([&] { return f.text("token", out.Token); }, [&] { return f.text("name", out.Name); },
               [&] { return f.text("profile", out.Profile); },
               [&] { return decodeConf(f, out.Conf); });
}

Status decodeRecord(const json& reply, configResp& out) {
    return decodeConf(Fields(reply, ""), out.Conf);
}

Status decodeRecord(const json& reply, ipResp& out) {
    Fields f(reply, "");
    return all([&] { return f.text("ip", out.IP); }, [&] { return f.text("ip6", out.IP6); });
}

Status decodeRecord(const json& reply, APIStatus& out) {
    Fields top(reply, "");
    return all(
        [&] {
            return nested(top, "device", [&](const Fields& f) {
                auto& d = out.Device;
                return all([&] { return f.text("name", d.Name); },
                           [&] { return f.text("ip", d.IP); },
                           [&] { return f.text("profile", d.Profile); },
                           [&] { return f.text("profile_label", d.ProfileLabel); });
            });
        },
        [&] {
            return nested(top, "state", [&](const Fields& f) {
                auto& s = out.State;
                return all([&] { return f.flag("connected", s.Connected); },
                           [&] { return f.text("exit_ip", s.ExitIP); },
                           [&] { return f.flag("rotating", s.Rotating); },
                           [&] { return f.flag("dedicated", s.Dedicated); },
                           [&] { return f.integer("last_hs", s.LastHS); });
            });
        },
        [&] {
            return nested(top, "service", [&](const Fields& f) {
                return all([&] { return f.flag("active", out.Service.Active); },
                           [&] { return f.text("label", out.Service.Label); });
            });
        },
        [&] {
            return nested(top, "stats", [&](const Fields& f) {
                return all([&] { return f.integer("visited_24h", out.Stats.Visited); },
                           [&] { return f.integer("blocked_24h", out.Stats.Blocked); });
            });
        },
        [&] { return decodeProfiles(top, out.Profiles); },
        [&] {
            return nested(top, "app", [&](const Fields& f) {
                return all([&] { return f.text("latest", out.App.Latest); },
                           [&] { return f.text("url", out.App.URL); });
            });
        });
}

} // namespace velmaro
