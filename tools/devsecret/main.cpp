// Writes a device secret into the per-user data directory through the Store, exactly as
// pairing would, so that tests and the demo can start the interface on a paired device.
//
//   devsecret [--dir DIR] --json          the secret as JSON on standard input
//   devsecret [--dir DIR] --show          print the stored secret as JSON (tests check what
//                                         pairing stored; it holds the private key)
//   devsecret [--dir DIR] --token T [--name N] [--private-key K] [--address A] [--dns D]
//             [--server-pub P] [--psk S] [--endpoint E] [--allowed L] [--keepalive N]
//
// Without --dir the directory is the interface's own (VELMARO_DATA, ...). Prefer --json for a
// real private key: command lines are visible to other local users.
#include <charconv>
#include <cstdio>
#include <iostream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "core/files.h"
#include "store/secret_codec.h"
#include "store/store.h"

namespace {

using velmaro::Secret;

int usage(const std::string& why) {
    std::fprintf(
        stderr,
        "devsecret: %s\n"
        "usage: devsecret [--dir DIR] --json < secret.json\n"
        "       devsecret [--dir DIR] --show\n"
        "       devsecret [--dir DIR] --token T [--name N] [--private-key K] [--address A]\n"
        "                 [--dns D] [--server-pub P] [--psk S] [--endpoint E]\n"
        "                 [--allowed L] [--keepalive N]\n",
        why.c_str());
    return 2;
}

struct Options {
    std::string dir;
    bool json = false;
    bool show = false;
    Secret secret;
    bool anyField = false;
};

// The text fields settable by a flag.
std::map<std::string, std::string*> textFlags(Secret& s) {
    return {{"--token", &s.Token},
            {"--name", &s.Name},
            {"--private-key", &s.Params.PrivateKey},
            {"--address", &s.Params.Address},
            {"--dns", &s.Params.DNS},
            {"--server-pub", &s.Params.ServerPub},
            {"--psk", &s.Params.PSK},
            {"--endpoint", &s.Params.Endpoint},
            {"--allowed", &s.Params.Allowed}};
}

// An empty string on success, else what is wrong.
std::string parse(const std::vector<std::string>& args, Options& o) {
    auto texts = textFlags(o.secret);
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (a == "--json" || a == "--show") {
            (a == "--json" ? o.json : o.show) = true;
            continue;
        }
        if (i + 1 >= args.size())
            return "missing value after " + a;
        const std::string& v = args[++i];
        if (a == "--dir") {
            o.dir = v;
        } else if (auto it = texts.find(a); it != texts.end()) {
            *it->second = v;
            o.anyField = true;
        } else if (a == "--keepalive") {
            auto [end, ec] =
                std::from_chars(v.data(), v.data() + v.size(), o.secret.Params.Keepalive);
            if (ec != std::errc{} || end != v.data() + v.size())
                return "--keepalive needs a whole number";
            o.anyField = true;
        } else {
            return "unknown option " + a;
        }
    }
    if (o.show)
        return o.json || o.anyField ? "--show takes no other option but --dir" : "";
    if (o.json == o.anyField)
        return o.json ? "--json takes no field options" : "give --json or at least --token";
    return {};
}

std::unique_ptr<velmaro::Store> openStore(const std::string& dir) {
    if (dir.empty())
        return velmaro::newStore();
    (void)velmaro::makeDirs(dir, 0700);
    return std::make_unique<velmaro::Store>(dir);
}

// Reads only: a missing or unreadable secret is reported, never created.
int show(const std::string& dir) {
    velmaro::Store st(dir.empty() ? velmaro::userDataDir() : dir);
    auto secret = st.LoadSecret();
    if (!secret) {
        std::fprintf(stderr, "devsecret: %s\n", secret.error().text.c_str());
        return 1;
    }
    std::printf("%s\n", velmaro::encodeSecret(*secret).c_str());
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    Options o;
    if (auto why = parse(std::vector<std::string>(argv + 1, argv + argc), o); !why.empty())
        return usage(why);
    if (o.json) {
        std::string input(std::istreambuf_iterator<char>(std::cin), {});
        auto decoded = velmaro::decodeSecret(input);
        if (!decoded) {
            std::fprintf(stderr, "devsecret: %s\n", decoded.error().text.c_str());
            return 1;
        }
        o.secret = std::move(*decoded);
    }
    if (o.show)
        return show(o.dir);
    auto st = openStore(o.dir);
    if (auto r = st->SaveSecret(o.secret); !r) {
        std::fprintf(stderr, "devsecret: %s\n", r.error().text.c_str());
        return 1;
    }
    std::printf("%s\n", st->path("device.bin").c_str());
    return 0;
}
