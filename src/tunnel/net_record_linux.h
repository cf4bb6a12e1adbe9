// What a Linux tunnel runner changed in the system, kept in the machine data folder beside the
// tunnel service's record and written before each change is made. The runner undoes it when
// it ends; when the runner died instead (crash, OOM, SIGKILL), whoever finds it dead (the
// helper's "down", "remove" and "up", the helper at its start, the next runner) undoes exactly
// what is recorded, and nothing that another tunnel added.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/error.h"

namespace velmaro {

// The machine-wide setting a full tunnel's policy rules need.
inline constexpr char kSrcValidMark[] = "/proc/sys/net/ipv4/conf/all/src_valid_mark";

struct NetChanges {
    std::string bootId;          // kernel state lives only as long as the boot it was made in
    std::string device;          // the WireGuard device, recorded before its creation
    unsigned table = 0;          // routing table and firewall mark of a full tunnel; 0: none
    std::vector<std::string> v4; // `ip -4 -batch` lines that added something: "rule add …"
    std::vector<std::string> v6; // the same for IPv6
    std::optional<std::string> srcValidMark; // its value before ours
    std::string dnsMethod; // "netns-file", "resolvectl", "resolvconf", "resolver-file"
    std::string dnsTarget; // the namespace's or the resolver file, else the interface name
    // The file's content before ours (the resolver file: the one to give back, the newest
    // another program wrote); none for a file that was missing or a symbolic link.
    std::optional<std::string> dnsPrevious;
    std::optional<std::string> dnsPreviousLink; // the resolver file was a link to this target
    unsigned dnsPreviousMode = 0644;            // the resolver file's permission bits
    std::string dnsWritten;                     // the resolver file's content while ours

    bool operator==(const NetChanges&) const = default;
};

std::string netChangesToJson(const NetChanges& c);
Result<NetChanges> netChangesFromJson(const std::string& text);

// "<data dir>/services/WireGuardTunnel$<name>.net".
std::string netRecordPath(const std::string& tunnelName);

// The record of one runner, saved whole (written beside, renamed over) at each `save`.
class NetRecord {
public:
    explicit NetRecord(std::string path);
    NetChanges& changes() { return c_; }
    Status save();
    // Undoes what is recorded and deletes the record.
    Status undo();

private:
    std::string path_;
    NetChanges c_;
};

// The `ip` batch line that takes back an added rule or route ("rule add x" -> "rule del x").
std::string undoLine(const std::string& addLine);

// Undoes what `c` records; in a later boot only what outlives the kernel (the namespace's
// resolver file). Fails when the device or the DNS setting could not be taken back.
Status undoNetChanges(const NetChanges& c, const std::string& bootId);

} // namespace velmaro
