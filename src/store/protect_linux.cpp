// The device secret sealed under the per-user key, bound to the application entropy, the
// user and the machine through the associated data: a blob copied to another account or
// machine, even with its key, does not open.
#include "store/protect.h"

#include <unistd.h>

#include "core/files.h"
#include "store/sealed_blob_linux.h"
#include "store/user_key_linux.h"

namespace velmaro {

namespace {
std::string machineId() {
    for (const char* p : {"/etc/machine-id", "/var/lib/dbus/machine-id"}) {
        auto id = readFile(p);
        if (!id)
            continue;
        while (!id->empty() && (id->back() == '\n' || id->back() == ' '))
            id->pop_back();
        if (!id->empty())
            return *id;
    }
    return {};
}

std::string associatedData(std::string_view entropy) {
    std::string ad(entropy);
    ad += '\0';
    ad += "uid=" + std::to_string(::getuid());
    ad += '\0';
    ad += "machine=" + machineId();
    return ad;
}
} // namespace

Result<std::string> protect(std::string_view plain, const std::string& keyDir,
                            std::string_view entropy) {
    auto key = keyForSealing(keyDir);
    if (!key)
        return fail(key.error());
    return sealBlob(*key, associatedData(entropy), plain);
}

Result<std::string> unprotect(std::string_view blob, const std::string& keyDir,
                              std::string_view entropy) {
    if (blob.empty())
        return fail("vide");
    auto key = keyForOpening(keyDir);
    if (!key)
        return fail(key.error());
    return openBlob(*key, associatedData(entropy), blob);
}

} // namespace velmaro
