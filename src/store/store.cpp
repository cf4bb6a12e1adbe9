#include "store/store.h"

#include "core/files.h"
#include "store/settings_codec.h"

namespace velmaro {

std::string Store::path(const std::string& name) const {
    return dir_ + pathSeparator() + name;
}

std::unique_ptr<Store> newStore() {
    auto dir = userDataDir();
    (void)makeDirs(dir, 0700);
    return std::make_unique<Store>(dir);
}

Settings Store::LoadSettings() {
    std::lock_guard lock(mu_);
    auto bytes = readFile(path("settings.json"));
    if (!bytes)
        return Settings{};
    return decodeSettings(*bytes);
}

Status Store::SaveSettings(const Settings& s) {
    std::lock_guard lock(mu_);
    return writeFileSynced(path("settings.json"), encodeSettings(s), 0600);
}

} // namespace velmaro
