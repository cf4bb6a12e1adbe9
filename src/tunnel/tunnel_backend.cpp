#include "tunnel/tunnel_backend.h"

#include "tunnel/adapter_stats.h"
#include "tunnel/config_store.h"
#include "tunnel/machine_dir.h"
#include "tunnel/tunnel_leftovers.h"

namespace velmaro {

namespace {
class LibraryBackend final : public TunnelBackend {
public:
    Result<WgConfig> parse(const std::string& text, const std::string& name) override {
        return parseWgQuick(text, name);
    }
    Status save(const WgConfig& config) override { return saveConfig(config); }
    Result<WgConfig> load(const std::string& name) override {
        return loadConfig(configPathFor(name));
    }
    Status remove(const std::string& name) override { return deleteConfig(name); }
    Result<std::vector<PeerCounters>> peers(const std::string& name) override {
        return adapterPeers(name);
    }
    Status clearLeftovers(const std::string& name) override { return clearTunnelLeftovers(name); }
};
} // namespace

std::shared_ptr<TunnelBackend> systemTunnelBackend() {
    return std::make_shared<LibraryBackend>();
}

int64_t unixFromFileTime(uint64_t fileTime) {
    constexpr uint64_t kUnixEpochFileTime = 116444736000000000ull;
    // Tested before the unsigned subtraction, which would wrap around for earlier times. One
    // second later, 116444736010000000 gives 1; fractions are dropped.
    if (fileTime <= kUnixEpochFileTime)
        return 0;
    return static_cast<int64_t>((fileTime - kUnixEpochFileTime) / 10000000ull);
}

} // namespace velmaro
