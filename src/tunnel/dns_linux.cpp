#include "tunnel/dns_linux.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/files.h"
#include "sys/process.h"

namespace velmaro {

namespace {
bool isDir(const std::string& p) {
    struct stat st {};
    return ::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}
} // namespace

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

Status TunnelDns::apply(const std::string& ifname, const std::vector<std::string>& servers) {
    ifname_ = ifname;
    if (servers.empty())
        return {};
    std::string lines;
    for (auto& s : servers)
        lines += "nameserver " + s + "\n";

    if (auto ns = currentNetnsName(); !ns.empty() && isDir("/etc/netns/" + ns)) {
        file_ = "/etc/netns/" + ns + "/resolv.conf";
        if (auto old = readFile(file_); old)
            previous_ = *old;
        // In place: the namespace's programs see this very file through a bind mount.
        if (auto w = writeFile(file_, lines, 0644); !w)
            return w;
        method_ = Method::NetnsFile;
        return {};
    }
    if (auto rc = systemProgram("resolvectl"); !rc.empty() && isDir("/run/systemd/resolve")) {
        std::vector<std::string> args{"dns", ifname};
        args.insert(args.end(), servers.begin(), servers.end());
        if (auto r = runChecked(rc, args); !r)
            return fail(r.error());
        method_ = Method::Resolvectl;
        (void)runChecked(rc, {"domain", ifname, "~."});
        return {};
    }
    if (auto rc = systemProgram("resolvconf"); !rc.empty()) {
        if (auto r = runChecked(rc, {"-a", "tun." + ifname, "-m", "0", "-x"}, {.stdinData = lines});
            !r)
            return fail(r.error());
        method_ = Method::Resolvconf;
        return {};
    }
    return {};
}

void TunnelDns::restore() {
    switch (method_) {
    case Method::NetnsFile:
        if (previous_)
            (void)writeFile(file_, *previous_, 0644);
        else
            (void)removeFile(file_);
        break;
    case Method::Resolvectl:
        (void)runChecked(systemProgram("resolvectl"), {"revert", ifname_});
        break;
    case Method::Resolvconf:
        (void)runChecked(systemProgram("resolvconf"), {"-d", "tun." + ifname_, "-f"});
        break;
    case Method::None:
        break;
    }
    method_ = Method::None;
}

} // namespace velmaro
