/*
 * Sets a tunnel's name servers by the first method that fits, and undoes it later. applyDns tries
 * the network namespace's own resolv.conf, then resolvectl, then resolvconf. Each branch saves its
 * method and target in the record before it changes the system, so a setup that stops halfway can
 * still be undone. restoreDns reads those saved changes and reverses the recorded method; with no
 * method recorded it does nothing.
 */
#include "tunnel/dns_linux.h"

#include <dirent.h>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

#include "core/files.h"
#include "sys/process.h"
#include "tunnel/tunnel_net_linux.h"

namespace velmaro {

namespace {
bool isDir(const std::string& p) {
    struct stat st {};
    return ::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}
} // namespace

// A process cannot ask for its namespace's name, so this looks for the entry in /run/netns with
// the same device and inode numbers as /proc/self/ns/net. The result is empty when nothing matches
// or either place cannot be read.
std::string currentNetnsName() {
    struct stat self {};
    if (::stat("/proc/self/ns/net", &self) != 0)
        return {};
    DIR* d = ::opendir("/run/netns");
    if (!d)
        return {};
    std::string found;
    while (dirent* e = ::readdir(d)) {
        std::string n = e->d_name;
        if (n == "." || n == "..")
            continue;
        struct stat st {};
        if (::stat(("/run/netns/" + n).c_str(), &st) == 0 && st.st_dev == self.st_dev &&
            st.st_ino == self.st_ino) {
            found = n;
            break;
        }
    }
    ::closedir(d);
    return found;
}

namespace {
constexpr char kNetnsFile[] = "netns-file";
constexpr char kResolvectl[] = "resolvectl";
constexpr char kResolvconf[] = "resolvconf";

Status recordDns(NetRecord& record, const char* method, const std::string& target,
                 std::optional<std::string> previous = std::nullopt) {
    NetChanges& c = record.changes();
    c.dnsMethod = method;
    c.dnsTarget = target;
    c.dnsPrevious = std::move(previous);
    return record.save();
}
} // namespace

Status applyDns(const std::string& ifname, const std::vector<std::string>& servers,
                NetRecord& record) {
    if (servers.empty())
        return {};
    std::string lines;
    for (auto& s : servers)
        lines += "nameserver " + s + "\n";

    if (auto ns = currentNetnsName(); !ns.empty() && isDir("/etc/netns/" + ns)) {
        const std::string file = "/etc/netns/" + ns + "/resolv.conf";
        // Unset and empty differ: an empty old file is written back empty, while an unset value
        // makes restoreDns delete the file.
        std::optional<std::string> previous;
        if (auto old = readFile(file); old)
            previous = *old;
        if (auto r = recordDns(record, kNetnsFile, file, previous); !r)
            return r;
        // In place: the namespace's programs see this very file through a bind mount.
        return writeFile(file, lines, 0644);
    }
    if (auto rc = systemProgram("resolvectl"); !rc.empty() && isDir("/run/systemd/resolve")) {
        if (auto r = recordDns(record, kResolvectl, ifname); !r)
            return r;
        std::vector<std::string> args{"dns", ifname};
        args.insert(args.end(), servers.begin(), servers.end());
        if (auto r = runChecked(rc, args); !r)
            return fail(r.error());
        (void)runChecked(rc, {"domain", ifname, "~."});
        return {};
    }
    if (auto rc = systemProgram("resolvconf"); !rc.empty()) {
        if (auto r = recordDns(record, kResolvconf, ifname); !r)
            return r;
        // The server lines go in on standard input. The "tun." prefix must match the one
        // restoreDns passes to "-d", or the entry would not be found again.
        if (auto r = runChecked(rc, {"-a", "tun." + ifname, "-m", "0", "-x"}, {.stdinData = lines});
            !r)
            return fail(r.error());
        return {};
    }
    return {};
}

Status restoreDns(const NetChanges& c) {
    const std::string& target = c.dnsTarget;
    if (c.dnsMethod == kNetnsFile) {
        if (c.dnsPrevious)
            return writeFile(target, *c.dnsPrevious, 0644);
        // A file that is already gone counts as restored, so the undo can be repeated.
        if (auto r = removeFile(target); !r && !r.error().notFound)
            return r;
        return {};
    }
    if (c.dnsMethod == kResolvectl) {
        // The link went with the device once it is deleted; then there is nothing to revert.
        if (auto r = runChecked(systemProgram("resolvectl"), {"revert", target});
            !r && linkExists(target))
            return fail(r.error());
        return {};
    }
    if (c.dnsMethod == kResolvconf) {
        if (auto r = runChecked(systemProgram("resolvconf"), {"-d", "tun." + target, "-f"}); !r)
            return fail(r.error());
    }
    return {};
}

} // namespace velmaro
