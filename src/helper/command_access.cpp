#include "helper/command_access.h"

namespace velmaro {

bool changesTunnel(std::string_view command) {
    return command == "apply" || command == "up" || command == "down" || command == "remove" ||
           command == "persist";
}

bool commandAllowed(const CommandFacts& f) {
    if (!changesTunnel(f.command) || f.caller.admin)
        return true;
    if (f.caller.identity.empty() || f.owner.unreadable)
        return false;
    if (f.owner.identity)
        return *f.owner.identity == f.caller.identity || (!f.configApplied() && !f.tunnelRuns());
    return !f.tunnelRuns();
}

} // namespace velmaro
