// The tunnel service process: it runs only for the one stored configuration.
#include "helper/config_path_check.h"
#include "helper/helper_messages.h"
#include "helper/machine_dir.h"
#include "helper/services.h"
#include "helper/tunnel_runner.h"

namespace velmaro {

Status runTunnelService(const std::string& path) {
    if (!sameConfigPath(path, configPath()))
        return fail(kMsgConfigPathRefused);
    // The path exactly as received: the runner derives the tunnel name from it.
    return runTunnelRunner(path);
}

} // namespace velmaro
