// Where the user key of the device secret lives, and the key itself.
//
// The file "device.key" (0600) in the data directory records the place once it is chosen:
// either "keyring" (the key is in the Secret Service) or "file" followed by the key. The
// place is kept from then on, so a session whose keyring does not answer today cannot make a
// second key that would orphan the first; it simply cannot open the secret this run.
#pragma once

#include <string>

#include "core/error.h"
#include "store/sealed_blob_linux.h"

namespace velmaro {

inline constexpr char kKeyRecordFile[] = "device.key";

// The key to seal with. Without a record it chooses the place (the Secret Service when one
// answers, else the key file) and records it; with one, it stays there. A new key is made
// only where the recorded place answers and holds none.
Result<UserKey> keyForSealing(const std::string& dir);
// The recorded key; never chooses, creates or changes anything.
Result<UserKey> keyForOpening(const std::string& dir);

} // namespace velmaro
