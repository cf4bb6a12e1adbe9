#include "install/helper_unit_linux.h"

namespace velmaro {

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
           "RestartSec=5s\n"
           "\n"
           "[Install]\n"
           "WantedBy=multi-user.target\n";
}

} // namespace velmaro
