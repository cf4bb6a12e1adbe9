// The tunnel's DNS servers on Linux, put in place for the tunnel's lifetime and taken back at
// its end. Where it goes, first match wins:
// - the process runs in a named network namespace (one of /run/netns) that has its own
//   /etc/netns/<name>/ folder: that namespace's resolv.conf, rewritten in place, because
//   `ip netns exec` binds it over /etc/resolv.conf for the namespace's programs; the host's
//   resolver is never touched;
// - systemd-resolved runs: resolvectl, for the tunnel's link;
// - resolvconf is installed: resolvconf, under the tunnel's interface name;
// - otherwise nothing is changed.
// What was chosen is recorded (net_record_linux.h) before anything is changed, so that it can be
// taken back after the runner's death as well as at its end.
#pragma once

#include <string>
#include <vector>

#include "core/error.h"
#include "tunnel/net_record_linux.h"

namespace velmaro {

Status applyDns(const std::string& ifname, const std::vector<std::string>& servers,
                NetRecord& record);
// Takes back what `applyDns` recorded in `c`.
Status restoreDns(const NetChanges& c);

// The name of the network namespace this process is in, when it is one of /run/netns.
std::string currentNetnsName();

} // namespace velmaro
