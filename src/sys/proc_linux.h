// Facts about processes from /proc, to recognise one process across helper restarts.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <sys/types.h>

namespace velmaro {

// The start time (clock ticks since boot) of a live, non-zombie process; none otherwise.
std::optional<uint64_t> processStartTime(pid_t pid);
// This boot's identifier (/proc/sys/kernel/random/boot_id).
std::string currentBootId();

} // namespace velmaro
