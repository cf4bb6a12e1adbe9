// PROVISIONAL: the Windows edition of this layer is not written yet; it fails cleanly.
#include "helper/services.h"

namespace velmaro {

int runHelperService() {
    return 1;
}

} // namespace velmaro
