// Account reply decoding on arbitrary bytes: the decision on "ok"/"error" and the status
// and pairing records. The first byte picks the record and whether the body counts as cut.
#include <cstddef>
#include <cstdint>
#include <string>

#include "account/reply.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0)
        return 0;
    const uint8_t mode = data[0];
    velmaro::RawReply raw;
    raw.status = 200;
    raw.body.assign(reinterpret_cast<const char*>(data + 1), size - 1);
    raw.truncated = (mode & 0x80) != 0;
    velmaro::APIStatus status;
    velmaro::pairResp pair;
    velmaro::configResp config;
    velmaro::ipResp ip;
    switch (mode & 0x3) {
    case 0:
        (void)velmaro::decodeReply(raw, &status);
        break;
    case 1:
        (void)velmaro::decodeReply(raw, &pair);
        break;
    case 2:
        (void)velmaro::decodeReply(raw, &config);
        break;
    default:
        (void)velmaro::decodeReply(raw, &ip);
        break;
    }
    return 0;
}
