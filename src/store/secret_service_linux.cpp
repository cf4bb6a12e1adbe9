#include "store/secret_service_linux.h"

#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <string_view>
#include <thread>
#include <unistd.h>

#include <libsecret/secret.h>

namespace velmaro {

namespace {
const SecretSchema* keySchema() {
    static const SecretSchema schema = {
        "fr.velmaro.vpn.DeviceKey", SECRET_SCHEMA_NONE, {{"uid", SECRET_SCHEMA_ATTRIBUTE_STRING}}};
    return &schema;
}

constexpr char kLabel[] = "VELMARO VPN : clé de l'appareil";
constexpr char kNoAnswer[] = "trousseau de clés indisponible";

struct ErrorHolder {
    GError* e = nullptr;
    ~ErrorHolder() {
        if (e)
            g_error_free(e);
    }
};

// The attributes that find this user's key.
struct Attributes {
    std::string uid = std::to_string(::getuid());
    GHashTable* table = g_hash_table_new(g_str_hash, g_str_equal);
    Attributes() { g_hash_table_insert(table, const_cast<char*>("uid"), uid.data()); }
    Attributes(const Attributes&) = delete;
    Attributes& operator=(const Attributes&) = delete;
    ~Attributes() { g_hash_table_unref(table); }
};

// The library's copy of a secret text is wiped when released.
struct SecretText {
    gchar* text = nullptr;
    ~SecretText() {
        if (text)
            secret_password_free(text);
    }
};
} // namespace

bool sessionBusNamed() {
    const char* addr = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    if (!addr || !*addr)
        return false;
    // An "autolaunch:" address would start a bus daemon: never here.
    return std::string_view(addr).find("autolaunch:") == std::string_view::npos;
}

// A watchdog cancels every pending call once the budget is spent.
struct SecretServiceSession::Impl {
    GCancellable* cancellable = g_cancellable_new();
    std::mutex mu;
    std::condition_variable cv;
    bool finished = false;
    std::thread watchdog;

    explicit Impl(std::chrono::milliseconds budget) {
        watchdog = std::thread([this, budget] {
            std::unique_lock lock(mu);
            if (!cv.wait_for(lock, budget, [this] { return finished; }))
                g_cancellable_cancel(cancellable);
        });
    }
    Impl(const Impl&) = delete;
    Impl& operator=(const Impl&) = delete;
    ~Impl() {
        {
            std::lock_guard lock(mu);
            finished = true;
        }
        cv.notify_one();
        watchdog.join();
        g_object_unref(cancellable);
    }

    bool usable() const { return sessionBusNamed() && !g_cancellable_is_cancelled(cancellable); }
};

SecretServiceSession::SecretServiceSession(std::chrono::milliseconds budget)
    : impl_(std::make_unique<Impl>(budget)) {}

SecretServiceSession::~SecretServiceSession() = default;

Result<std::optional<std::string>> SecretServiceSession::lookupKey() {
    if (!impl_->usable())
        return fail(kNoAnswer);
    Attributes attrs;
    ErrorHolder err;
    SecretText found;
    found.text = secret_password_lookupv_sync(keySchema(), attrs.table, impl_->cancellable, &err.e);
    if (err.e)
        return fail(kNoAnswer);
    if (!found.text)
        return std::optional<std::string>{};
    return std::optional<std::string>{std::string(found.text)};
}

Status SecretServiceSession::storeKey(const std::string& text) {
    if (!impl_->usable())
        return fail(kNoAnswer);
    Attributes attrs;
    ErrorHolder err;
    if (!secret_password_storev_sync(keySchema(), attrs.table, SECRET_COLLECTION_DEFAULT, kLabel,
                                     text.c_str(), impl_->cancellable, &err.e))
        return fail(kNoAnswer);
    return {};
}

} // namespace velmaro
