// The tunnel service process: it runs only for the one stored configuration.
#include "tunnel/tunnel_service.h"
#include "tunnel/config_path_check.h"
#include "tunnel/machine_dir.h"
#include "tunnel/tunnel_messages.h"
#include "tunnel/tunnel_runner.h"

namespace velmaro {

Status runTunnelService(const std::string& path) {
    if (!sameConfigPath(path, configPath()))
        return fail(kMsgConfigPathRefused);
    // The path exactly as received: the runner derives the tunnel name from it.
    return runTunnelRunner(path);
}

} // namespace velmaro
