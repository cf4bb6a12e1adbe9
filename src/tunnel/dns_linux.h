// The tunnel's DNS servers on Linux, put in place for the tunnel's lifetime and taken back at
// its end. Where it goes, first match wins:
// - the process runs in a named network namespace (one of /run/netns) that has its own
//   /etc/netns/<name>/ folder: that namespace's resolv.conf, rewritten in place, because
//   `ip netns exec` binds it over /etc/resolv.conf for the namespace's programs; the host's
//   resolver is never touched;
// - systemd-resolved runs: resolvectl, for the tunnel's link;
// - resolvconf is installed: resolvconf, under the tunnel's interface name;
// - otherwise nothing is changed.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/error.h"

namespace velmaro {

class TunnelDns {
public:
    Status apply(const std::string& ifname, const std::vector<std::string>& servers);
    void restore();

private:
    enum class Method { None, NetnsFile, Resolvectl, Resolvconf };
    Method method_ = Method::None;
    std::string ifname_;
    std::string file_;
    std::optional<std::string> previous_; // the namespace file's content before, if any
};

// The name of the network namespace this process is in, when it is one of /run/netns.
std::string currentNetnsName();

} // namespace velmaro
