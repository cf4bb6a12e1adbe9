// The tunnel's DNS servers on Linux, put in place for the tunnel's lifetime and taken back at
// its end. Where they go, first match wins:
// - the process runs in a named network namespace (one of /run/netns) that has its own
//   /etc/netns/<name>/ folder: that namespace's resolv.conf, rewritten in place, because
//   `ip netns exec` binds it over /etc/resolv.conf for the namespace's programs; the host's
//   resolver is never touched;
// - systemd-resolved runs (its socket answers) and /etc/resolv.conf hands queries to it (a
//   link to its stub-resolv.conf or resolv.conf, or a file naming its stub 127.0.0.53):
//   resolvectl, the servers and the routing domain "~." on the tunnel's link, both required;
// - resolvconf is installed (other than resolved's own alias of resolvectl): resolvconf, under
//   the name tun.<interface>;
// - otherwise /etc/resolv.conf itself (NetworkManager or DHCP clients writing it, or resolved
//   running without being consulted): replaced by a file holding only the tunnel's servers,
//   mode 0644 (resolver_file_linux.h says how it is written). While the tunnel runs the runner
//   watches it: when another program writes its own (a DHCP renewal), that content becomes
//   the one to give back and ours is put back. At the end the file comes back as it was
//   before, or as the other program last wrote it: the same content and mode, the same
//   symbolic link, or no file; but when the file no longer holds ours (another program wrote
//   it after the runner died), it is left as that program wants it.
// What was chosen, and for the resolver file what it was before and what we wrote, is
// recorded (net_record_linux.h) before anything is changed, so that it can be taken back after
// the runner's death as well as at its end.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/error.h"
#include "tunnel/net_record_linux.h"
#include "tunnel/resolver_file_linux.h"

namespace velmaro {

// What the machine offers, found by `machineDnsFacts`; tests give their own.
struct DnsFacts {
    std::string resolverFile = "/etc/resolv.conf";
    std::string netnsFile;               // the network namespace's own resolver file, if any
    bool resolvedRunning = false;        // systemd-resolved answers on its socket
    bool resolverFileAtResolved = false; // see pointsAtResolved
    std::string resolvectl;              // full paths of the programs; empty when not installed
    std::string resolvconf;
    bool resolvconfIsResolvectl = false; // resolved's compatibility alias
};
DnsFacts machineDnsFacts();

enum class DnsMethod { NetnsFile, Resolvectl, Resolvconf, ResolverFile };
DnsMethod chooseDnsMethod(const DnsFacts& f);

// The resolver file hands queries to systemd-resolved: a symbolic link to its stub-resolv.conf
// or resolv.conf, or a file whose first name server is its stub listener, 127.0.0.53.
bool pointsAtResolved(const std::string& resolverFile);

// The runner's DNS: applied once, then kept while the tunnel runs. Taking it back is the
// record's business (`restoreDns`), at the runner's end or after its death.
class TunnelDns {
public:
    explicit TunnelDns(NetRecord& record) : record_(record) {}

    Status apply(const std::string& ifname, const std::vector<std::string>& servers,
                 const DnsFacts& facts);
    Status apply(const std::string& ifname, const std::vector<std::string>& servers) {
        return apply(ifname, servers, machineDnsFacts());
    }
    // Readable when the resolver file may have changed; -1 when nothing is watched (keep is
    // then still worth calling now and then).
    [[nodiscard]] int watchFd() const { return watch_ ? watch_->fd() : -1; }
    // When we wrote the resolver file and another program has written its own since: records
    // that one as the file to give back, and puts ours back.
    void keep();

private:
    NetRecord& record_;
    std::optional<ResolverFileWatch> watch_;
};

// Takes back what `TunnelDns::apply` recorded in `c`.
Status restoreDns(const NetChanges& c);

// The name of the network namespace this process is in, when it is one of /run/netns.
std::string currentNetnsName();

} // namespace velmaro
