// The stored tunnel configuration: one protected file per tunnel name in the data directory's
// Configurations folder, replaced whole (written beside and renamed over).
#pragma once

#include <string>

#include "core/error.h"
#include "tunnel/wg_config.h"

namespace velmaro {

Status saveConfig(const WgConfig& config);
// Reads, decrypts and parses a stored file, rejecting one whose recorded description differs
// from the tunnel name derived from its file name.
Result<WgConfig> loadConfig(const std::string& path);
// Fails with `notFound` set when there is none.
Status deleteConfig(const std::string& tunnelName);
// The tunnel name of a configuration file: its last element without ".conf.dpapi" or ".conf";
// empty when it has neither ending or the name fails the check.
std::string tunnelNameFromPath(const std::string& path);

} // namespace velmaro
