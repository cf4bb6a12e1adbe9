// The user key in the desktop's Secret Service (libsecret), with a hard time limit: the
// Store's mutex is held meanwhile, and a session without a keyring must not wait on one.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "core/error.h"

namespace velmaro {

inline constexpr std::chrono::milliseconds kSecretServiceTimeLimit{3000};

// True when the environment names a session bus. Without one nothing is asked: the D-Bus
// library would otherwise try to start a bus of its own.
bool sessionBusNamed();

// One time budget for every call made through it; each call fails once it is spent.
class SecretServiceSession {
public:
    explicit SecretServiceSession(std::chrono::milliseconds budget = kSecretServiceTimeLimit);
    ~SecretServiceSession();
    SecretServiceSession(const SecretServiceSession&) = delete;
    SecretServiceSession& operator=(const SecretServiceSession&) = delete;

    // The stored key text; nullopt when the service answered without one; an error when it
    // did not answer (no bus, no service, locked, time limit).
    Result<std::optional<std::string>> lookupKey();
    // Stores (or replaces) the key text in the default collection.
    Status storeKey(const std::string& text);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

} // namespace velmaro
