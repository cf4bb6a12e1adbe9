#include "shell/notifications.h"

namespace velmaro {

namespace {
constexpr char kRevokedBody[] =
    "Cet appareil a été supprimé de votre espace client. Associez-le à nouveau avec un "
    "nouveau code.";

std::string joined(const std::vector<std::string>& items) {
    std::string text;
    for (const auto& item : items)
        text += (text.empty() ? "" : ", ") + item;
    return text;
}

Notification testFailed(const AppEvent& e) {
    if (e.failedChecks.size() == 1)
        return {"Test de connexion : échec", "Échec : " + e.failedChecks.front() + ".", true};
    return {"Test de connexion : échec",
            std::to_string(e.failedChecks.size()) + " vérifications sur " +
                std::to_string(e.checks) + " ont échoué : " + joined(e.failedChecks) + ".",
            true};
}

std::size_t kindOf(AppEventKind k) {
    switch (k) {
    case AppEventKind::TunnelDropped:
    case AppEventKind::TunnelBack:
        return 0;
    case AppEventKind::DeviceRemoved:
        return 1;
    case AppEventKind::TestFailed:
        return 2;
    }
    return 0;
}
} // namespace

Notification notificationFor(const AppEvent& e) {
    switch (e.kind) {
    case AppEventKind::TunnelDropped:
        if (e.blocked)
            return {"Trafic bloqué",
                    "La connexion VPN est interrompue : rien ne sort sans protection. VELMARO VPN "
                    "tente de la rétablir.",
                    true};
        return {"Connexion VPN interrompue",
                "Votre connexion n'est plus protégée. VELMARO VPN tente de la rétablir.", true};
    case AppEventKind::TunnelBack:
        return {"Connexion VPN rétablie",
                "Protégé : votre trafic transite de nouveau par un serveur VELMARO.", false};
    case AppEventKind::DeviceRemoved:
        return {"Appareil supprimé", kRevokedBody, true};
    case AppEventKind::TestFailed:
        return testFailed(e);
    }
    return {};
}

void NotificationRules::windowFocus(bool focused, Clock::time_point at) {
    focusedUntil_ = focused ? std::optional(at + kFocusReportLife) : std::nullopt;
}

std::optional<Notification> NotificationRules::present(Kind& kind, Notification n,
                                                       Clock::time_point at) {
    kind.lastAt = at;
    kind.last = n;
    if (focusedUntil_ && at < *focusedUntil_)
        return std::nullopt;
    return n;
}

std::optional<Notification> NotificationRules::offer(const AppEvent& e, Clock::time_point at) {
    Kind& kind = kinds_[kindOf(e.kind)];
    // The tunnel's news is moot once the device is gone.
    if (e.kind == AppEventKind::DeviceRemoved)
        kinds_[kindOf(AppEventKind::TunnelDropped)].waiting.reset();
    Notification n = notificationFor(e);
    if (kind.lastAt && at - *kind.lastAt < interval_) {
        kind.waiting = std::move(n);
        return std::nullopt;
    }
    kind.waiting.reset();
    return present(kind, std::move(n), at);
}

std::optional<Notification> NotificationRules::due(Clock::time_point at) {
    for (Kind& kind : kinds_) {
        if (!kind.waiting || at - *kind.lastAt < interval_)
            continue;
        Notification n = std::move(*kind.waiting);
        kind.waiting.reset();
        if (n == kind.last)
            continue;
        if (auto shown = present(kind, std::move(n), at))
            return shown;
    }
    return std::nullopt;
}

std::optional<NotificationRules::Clock::time_point> NotificationRules::nextDue() const {
    std::optional<Clock::time_point> next;
    for (const Kind& kind : kinds_)
        if (kind.waiting && (!next || *kind.lastAt + interval_ < *next))
            next = *kind.lastAt + interval_;
    return next;
}

Notifier::~Notifier() {
    {
        std::lock_guard lock(mu_);
        ending_ = true;
    }
    cv_.notify_all();
    if (timer_.joinable())
        timer_.join();
}

void Notifier::start(Show show) {
    std::lock_guard lock(mu_);
    if (show_)
        return;
    show_ = std::move(show);
    timer_ = std::thread([this] { timerLoop(); });
}

void Notifier::event(const AppEvent& e) {
    std::lock_guard lock(mu_);
    if (!show_)
        return;
    if (auto n = rules_.offer(e, NotificationRules::Clock::now()))
        show_(*n);
    cv_.notify_all(); // a new wait may end sooner than the timer's
}

void Notifier::windowFocus(bool focused) {
    std::lock_guard lock(mu_);
    rules_.windowFocus(focused, NotificationRules::Clock::now());
}

void Notifier::timerLoop() {
    std::unique_lock lock(mu_);
    while (!ending_) {
        if (auto next = rules_.nextDue())
            cv_.wait_until(lock, *next);
        else
            cv_.wait(lock);
        if (ending_)
            return;
        while (auto n = rules_.due(NotificationRules::Clock::now()))
            show_(*n);
    }
}

} // namespace velmaro
