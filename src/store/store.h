// The per-user data directory: settings (plain JSON) and the protected device secret.
// One mutex serialises every file operation of a Store.
#pragma once

#include <memory>
#include <mutex>
#include <string>

#include "core/error.h"
#include "core/tunnel_params.h"

namespace velmaro {

struct Settings {
    bool StartWithWindows = false;
    bool AutoConnect = false;
    bool StayConnected = false;
    bool WasConnected = false;
    std::string Theme = "auto";
    // Not a choice of the user's: a forgotten device's tunnel that the helper could not stop
    // or remove yet, so that the interface keeps trying, across restarts, until it can.
    bool TunnelToRemove = false;

    bool operator==(const Settings&) const = default;
};

struct Secret {
    std::string Token;
    std::string Name;
    TunnelParams Params;

    bool operator==(const Secret&) const = default;
};

// The data directory by the platform's rule; creates nothing.
std::string userDataDir();

class Store {
public:
    explicit Store(std::string dir) : dir_(std::move(dir)) {}

    [[nodiscard]] const std::string& dir() const { return dir_; }
    [[nodiscard]] std::string path(const std::string& name) const;

    Settings LoadSettings();
    Status SaveSettings(const Settings& s);
    Result<Secret> LoadSecret();
    Status SaveSecret(const Secret& s);
    void DeleteSecret();

private:
    std::mutex mu_;
    std::string dir_;
};

// A Store on userDataDir(), after creating that directory (0700; failure ignored).
std::unique_ptr<Store> newStore();

} // namespace velmaro
