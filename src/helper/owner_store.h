// The record of whose session applied the stored configuration. It lives beside the
// configuration, so that it outlives the helper and goes with the data folder.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "core/error.h"
#include "helper/command_access.h"

namespace velmaro {

class OwnerStore {
public:
    virtual ~OwnerStore() = default;
    virtual StoredOwner load() = 0;
    // Records `identity`; an empty one takes the record away.
    virtual Status save(std::string_view identity) = 0;
};

// One line in the file `path`, replaced whole (written beside, then renamed over it). The data
// folder's protection keeps it to the system account and administrators (Linux: root).
std::shared_ptr<OwnerStore> ownerFile(std::string path);
// A record that lasts as long as the process.
std::shared_ptr<OwnerStore> ownerInMemory();

// Whether `identity` can be recorded: 1 to 256 visible ASCII characters, as user names of
// both editions ("uid:N", SID texts) are.
bool recordableIdentity(std::string_view identity);

} // namespace velmaro
