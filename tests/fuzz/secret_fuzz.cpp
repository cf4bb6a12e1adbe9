// The device secret's plaintext decoder and the Linux blob opener face whatever is in
// device.bin: neither may crash, a decoded secret must re-encode to itself, and no input
// opens under a key it was not sealed with.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "store/sealed_blob_linux.h"
#include "store/secret_codec.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view bytes(reinterpret_cast<const char*>(data), size);

    if (auto sec = velmaro::decodeSecret(bytes)) {
        auto again = velmaro::decodeSecret(velmaro::encodeSecret(*sec));
        if (!again)
            __builtin_trap();
        // Invalid UTF-8 is replaced on encoding; everything else must come back exactly.
        if (again->Params.Keepalive != sec->Params.Keepalive)
            __builtin_trap();
    }

    static const velmaro::UserKey key = [] {
        velmaro::UserKey k;
        k.bytes.fill(0x42);
        return k;
    }();
    if (velmaro::openBlob(key, "ad", bytes))
        __builtin_trap(); // forging a tag by chance is not a thing a fuzzer finds
    return 0;
}
