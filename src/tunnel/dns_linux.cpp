#include "tunnel/dns_linux.h"

#include <algorithm>
#include <cstdlib>
#include <dirent.h>
#include <iterator>
#include <sstream>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include "core/files.h"
#include "sys/process.h"
#include "tunnel/config_path_check.h"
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
constexpr char kResolverFile[] = "resolver-file";

// resolved's varlink socket (systemd 246 on) accepts connections while it runs; its folder
// under /run stays after it stopped.
bool resolvedAnswers() {
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0)
        return false;
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    constexpr char kSocket[] = "/run/systemd/resolve/io.systemd.Resolve";
    static_assert(sizeof kSocket <= sizeof addr.sun_path);
    std::copy(std::begin(kSocket), std::end(kSocket), addr.sun_path);
    bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    ::close(fd);
    return ok;
}

bool isResolvectlAlias(const std::string& program) {
    char* real = ::realpath(program.c_str(), nullptr);
    if (!real)
        return false;
    std::string r = real;
    std::free(real);
    return r.ends_with("/resolvectl");
}

// The first name server a resolver file lists.
std::string firstNameserver(const std::string& text) {
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream words(line);
        std::string key, value;
        if (words >> key >> value && key == "nameserver")
            return value;
    }
    return {};
}

ResolverFileState previousOf(const NetChanges& c) {
    using Kind = ResolverFileState::Kind;
    if (c.dnsPreviousLink)
        return {.kind = Kind::Link, .text = *c.dnsPreviousLink};
    if (c.dnsPrevious)
        return {.kind = Kind::File, .text = *c.dnsPrevious, .mode = c.dnsPreviousMode};
    return {};
}

void setPrevious(NetChanges& c, const ResolverFileState& s) {
    using Kind = ResolverFileState::Kind;
    c.dnsPrevious = s.kind == Kind::File ? std::optional(s.text) : std::nullopt;
    c.dnsPreviousLink = s.kind == Kind::Link ? std::optional(s.text) : std::nullopt;
    c.dnsPreviousMode = s.kind == Kind::File ? s.mode : 0644;
}

bool holdsOurs(const ResolverFileState& now, const NetChanges& c) {
    return now.kind == ResolverFileState::Kind::File && now.text == c.dnsWritten;
}

ResolverFileState oursOf(const NetChanges& c) {
    return {.kind = ResolverFileState::Kind::File, .text = c.dnsWritten, .mode = 0644};
}

Status recordDns(NetRecord& record, const char* method, const std::string& target,
                 std::optional<std::string> previous = std::nullopt) {
    NetChanges& c = record.changes();
    c.dnsMethod = method;
    c.dnsTarget = target;
    c.dnsPrevious = std::move(previous);
    return record.save();
}
} // namespace

DnsFacts machineDnsFacts() {
    DnsFacts f;
    if (auto ns = currentNetnsName(); !ns.empty() && isDir("/etc/netns/" + ns))
        f.netnsFile = "/etc/netns/" + ns + "/resolv.conf";
    f.resolvectl = systemProgram("resolvectl");
    f.resolvedRunning = !f.resolvectl.empty() && resolvedAnswers();
    f.resolverFileAtResolved = f.resolvedRunning && pointsAtResolved(f.resolverFile);
    f.resolvconf = systemProgram("resolvconf");
    f.resolvconfIsResolvectl = !f.resolvconf.empty() && isResolvectlAlias(f.resolvconf);
    return f;
}

DnsMethod chooseDnsMethod(const DnsFacts& f) {
    if (!f.netnsFile.empty())
        return DnsMethod::NetnsFile;
    if (!f.resolvectl.empty() && f.resolvedRunning && f.resolverFileAtResolved)
        return DnsMethod::Resolvectl;
    // resolved's alias only works where resolved is consulted, which the line above covers.
    if (!f.resolvconf.empty() && !f.resolvconfIsResolvectl)
        return DnsMethod::Resolvconf;
    return DnsMethod::ResolverFile;
}

bool pointsAtResolved(const std::string& resolverFile) {
    auto s = readResolverFile(resolverFile);
    if (!s)
        return false;
    if (s->kind == ResolverFileState::Kind::File)
        return firstNameserver(s->text) == "127.0.0.53";
    if (s->kind != ResolverFileState::Kind::Link)
        return false;
    std::string target = s->text;
    if (!target.starts_with('/')) {
        const size_t cut = resolverFile.find_last_of('/');
        target = (cut == std::string::npos ? std::string(".") : resolverFile.substr(0, cut)) + "/" +
                 target;
    }
    target = cleanPath(target, '/');
    if (target.starts_with("/var/run/"))
        target.erase(0, 4); // /var/run is a link to /run
    return target == "/run/systemd/resolve/stub-resolv.conf" ||
           target == "/run/systemd/resolve/resolv.conf";
}

Status TunnelDns::apply(const std::string& ifname, const std::vector<std::string>& servers,
                        const DnsFacts& facts) {
    if (servers.empty())
        return {};
    std::string lines;
    for (auto& s : servers)
        lines += "nameserver " + s + "\n";

    switch (chooseDnsMethod(facts)) {
    case DnsMethod::NetnsFile: {
        std::optional<std::string> previous;
        if (auto old = readFile(facts.netnsFile); old)
            previous = *old;
        if (auto r = recordDns(record_, kNetnsFile, facts.netnsFile, previous); !r)
            return r;
        // In place: the namespace's programs see this very file through a bind mount.
        return writeFile(facts.netnsFile, lines, 0644);
    }
    case DnsMethod::Resolvectl: {
        if (auto r = recordDns(record_, kResolvectl, ifname); !r)
            return r;
        std::vector<std::string> args{"dns", ifname};
        args.insert(args.end(), servers.begin(), servers.end());
        if (auto r = runChecked(facts.resolvectl, args); !r)
            return fail(r.error());
        // Without the routing domain, resolved still sends queries to the other links' servers.
        if (auto r = runChecked(facts.resolvectl, {"domain", ifname, "~."}); !r)
            return fail(r.error());
        return {};
    }
    case DnsMethod::Resolvconf: {
        if (auto r = recordDns(record_, kResolvconf, ifname); !r)
            return r;
        if (auto r = runChecked(facts.resolvconf, {"-a", "tun." + ifname, "-m", "0", "-x"},
                                {.stdinData = lines});
            !r)
            return fail(r.error());
        return {};
    }
    case DnsMethod::ResolverFile:
        break;
    }

    auto before = readResolverFile(facts.resolverFile);
    if (!before)
        return fail(before.error());
    NetChanges& c = record_.changes();
    c.dnsMethod = kResolverFile;
    c.dnsTarget = facts.resolverFile;
    c.dnsWritten = lines;
    setPrevious(c, *before);
    if (auto r = record_.save(); !r)
        return r;
    if (auto w = writeResolverFile(facts.resolverFile, oursOf(c)); !w)
        return w;
    // Without the watch, the runner's once-a-second keep still finds a rewrite.
    if (auto w = ResolverFileWatch::start(facts.resolverFile); w)
        watch_ = std::move(*w);
    return {};
}

void TunnelDns::keep() {
    NetChanges& c = record_.changes();
    if (c.dnsMethod != kResolverFile)
        return;
    if (watch_)
        watch_->settle();
    if (auto now = readResolverFile(c.dnsTarget); now && !holdsOurs(*now, c)) {
        // What the other program wants now is what comes back at the end, after a death too.
        setPrevious(c, *now);
        (void)record_.save();
        (void)writeResolverFile(c.dnsTarget, oursOf(c));
    }
    if (watch_)
        watch_->rearm();
}

Status restoreDns(const NetChanges& c) {
    const std::string& target = c.dnsTarget;
    if (c.dnsMethod == kNetnsFile) {
        if (c.dnsPrevious)
            return writeFile(target, *c.dnsPrevious, 0644);
        if (auto r = removeFile(target); !r && !r.error().notFound)
            return r;
        return {};
    }
    if (c.dnsMethod == kResolverFile) {
        auto now = readResolverFile(target);
        if (!now)
            return fail(now.error());
        // Another program wrote its own after the runner stopped watching: that one stays.
        if (!holdsOurs(*now, c) && now->kind != ResolverFileState::Kind::Missing)
            return {};
        return writeResolverFile(target, previousOf(c));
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
