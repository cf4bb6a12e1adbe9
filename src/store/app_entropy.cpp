#include "build_settings.h"
#include "store/protect.h"

namespace velmaro {

std::string_view appEntropy() {
    static_assert(sizeof build::kDpapiEntropy - 1 == 18, "the application entropy is 18 bytes");
    return {build::kDpapiEntropy, sizeof build::kDpapiEntropy - 1};
}

} // namespace velmaro
