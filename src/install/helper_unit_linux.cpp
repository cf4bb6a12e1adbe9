#include "install/helper_unit_linux.h"

namespace velmaro {

// What the helper keeps of the system. The tunnel runner and the programs it starts (ip, wg,
// wireguard-go, resolvectl, resolvconf) are its children, or systemd-run's in the same
// context, and inherit every line; docs/attack-surface.md gives the reason for each.
constexpr char kHelperSandbox[] =
    // No gain of rights through set-user-ID programs or file capabilities.
    "NoNewPrivileges=yes\n"
    // Of root's capabilities, only the network's administration: links, addresses, routes,
    // the firewall table (netlink), the tunnel's firewall mark and /dev/net/tun.
    "CapabilityBoundingSet=CAP_NET_ADMIN\n"
    "AmbientCapabilities=\n"
    // Read-only system; written: its state folder, /run (its socket folder, wireguard-go's
    // control sockets in /run/wireguard, resolvconf's records) and /etc, where a resolvconf
    // implementation rewrites resolv.conf itself (by replacing the file, which a read-write
    // bind of that one file would not allow) and where a network namespace's resolv.conf lives.
    "ProtectSystem=strict\n"
    "ReadWritePaths=/run /etc\n"
    "StateDirectory=velmaro-vpn\n"
    "StateDirectoryMode=0700\n"
    "RuntimeDirectory=velmaro-vpn\n"
    "RuntimeDirectoryMode=0755\n"
    "ProtectHome=yes\n"
    "PrivateTmp=yes\n"
    // The programs it starts write files that every user reads (resolvconf's resolv.conf):
    // the usual mask, its own secrets being written 0600 explicitly.
    "UMask=0022\n"
    // The tunnel's device is the only one it opens.
    "DevicePolicy=closed\n"
    "DeviceAllow=/dev/net/tun rw\n"
    // Its socket, the system bus, IP and netlink (links, routes, nftables).
    "RestrictAddressFamilies=AF_UNIX AF_INET AF_INET6 AF_NETLINK\n"
    // The kernel's own state and other services' are not its business (WireGuard's module,
    // where there is one, is loaded by the kernel on request).
    "ProtectKernelModules=yes\n"
    "ProtectKernelLogs=yes\n"
    "ProtectControlGroups=yes\n"
    "ProtectClock=yes\n"
    "ProtectHostname=yes\n"
    // No ProtectProc=invisible: without CAP_SYS_PTRACE, /proc would hide PID 1, by which the
    // helper tells that systemd runs the machine (and keeps the tunnel out of its own unit).
    "RestrictNamespaces=yes\n"
    "RestrictRealtime=yes\n"
    "RestrictSUIDSGID=yes\n"
    "LockPersonality=yes\n"
    "MemoryDenyWriteExecute=yes\n"
    "SystemCallArchitectures=native\n"
    // The calls of an ordinary system service; another call fails instead of ending it.
    "SystemCallFilter=@system-service\n"
    "SystemCallErrorNumber=EPERM\n"
    "KeyringMode=private\n";

Result<std::string> systemdQuoted(std::string_view word) {
    std::string out = "\"";
    for (char c : word) {
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f)
            return fail(std::string("chemin invalide pour systemd"));
        if (c == '\\' || c == '"')
            out += '\\';
        else if (c == '%' || c == '$')
            out += c;
        out += c;
    }
    return out + "\"";
}

Result<std::string> helperUnitText(const std::string& exePath) {
    auto exe = systemdQuoted(exePath);
    if (!exe)
        return fail(exe.error());
    return "[Unit]\n"
           "Description=Gère le tunnel chiffré VELMARO VPN pour l'application VELMARO VPN.\n"
           "After=network-online.target\n"
           "Wants=network-online.target\n"
           // The first start and two restarts a day; a third failure leaves it stopped.
           "StartLimitIntervalSec=1d\n"
           "StartLimitBurst=3\n"
           "\n"
           "[Service]\n"
           "Type=simple\n"
           "ExecStart=" +
           *exe +
           " --helper\n"
           "Restart=on-failure\n"
           "RestartSec=5s\n" +
           std::string(kHelperSandbox) +
           "\n"
           "[Install]\n"
           "WantedBy=multi-user.target\n";
}

} // namespace velmaro
