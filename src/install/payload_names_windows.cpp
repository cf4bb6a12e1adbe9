/*
 * One fixed list, built on first use; its views point at string literals, which last as long as
 * the program.
 */
#include "install/payload.h"

namespace velmaro {

const std::vector<std::string_view>& payloadNames() {
    static const std::vector<std::string_view> names = {"wireguard.dll", "LICENSE-wireguard-nt.txt",
                                                        "LICENCE-VELMARO-VPN.txt", "velmaro.exe"};
    return names;
}

} // namespace velmaro
