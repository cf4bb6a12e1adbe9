#include "app/app.h"

#include <array>
#include <charconv>

#include "diag/diag.h"

namespace velmaro {

App::App(std::shared_ptr<Engine> e, std::shared_ptr<Store> s, platformHooks h)
    : eng(std::move(e)), st(std::move(s)), hooks(std::move(h)) {
    listOtherTunnels = [] { return otherTunnels(); };
}

std::shared_ptr<App> newApp(std::shared_ptr<Engine> eng, std::shared_ptr<Store> st,
                            platformHooks hooks) {
    auto app = std::make_shared<App>(std::move(eng), std::move(st), std::move(hooks));
    app->settings = app->st->LoadSettings();
    // A secret that cannot be read, decrypted or decoded leaves the device unpaired.
    if (auto sec = app->st->LoadSecret()) {
        app->api = newClient(sec->Token);
        app->sec = std::move(*sec);
    }
    return app;
}

bool App::tunnelOnLocked() const {
    return tunnelOnLocked(now());
}

bool App::tunnelOnLocked(Stamp at) const {
    return es.Up && es.LastHandshake > 0 && unixSeconds(at) - es.LastHandshake < 190;
}

std::string App::dnsAddr() {
    std::shared_lock lock(mu);
    if (sec && !sec->Params.DNS.empty())
        return sec->Params.DNS;
    return "10.66.0.1";
}

bool App::stayConnected() {
    std::shared_lock lock(mu);
    return settings.StayConnected;
}

namespace {
// Splits at "." into at most three parts, the third keeping any further dots; a part that
// is not a decimal number counts as 0.
std::array<long long, 3> versionParts(const std::string& v) {
    std::array<long long, 3> out{};
    size_t start = 0;
    for (int i = 0; i < 3 && start <= v.size(); ++i) {
        size_t end = (i == 2) ? v.size() : v.find('.', start);
        if (end == std::string::npos)
            end = v.size();
        std::string_view part(v.data() + start, end - start);
        if (part.size() > 1 && part.front() == '+')
            part.remove_prefix(1); // decimal conversion accepts one leading sign
        long long n = 0;
        auto [ptr, ec] = std::from_chars(part.data(), part.data() + part.size(), n);
        out[static_cast<size_t>(i)] =
            (ec == std::errc{} && ptr == part.data() + part.size()) ? n : 0;
        if (end == v.size())
            break;
        start = end + 1;
    }
    return out;
}
} // namespace

bool newer(const std::string& a, const std::string& b) {
    auto pa = versionParts(a), pb = versionParts(b);
    for (size_t i = 0; i < 3; ++i)
        if (pa[i] != pb[i])
            return pa[i] > pb[i];
    return false;
}

} // namespace velmaro
