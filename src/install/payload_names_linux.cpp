#include "install/payload.h"

namespace velmaro {

const std::vector<std::string_view>& payloadNames() {
    static const std::vector<std::string_view> names = {"LICENCE-VELMARO-VPN.txt", "velmaro"};
    return names;
}

} // namespace velmaro
