// pkexec's run of the elevated copy, with its limit given.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "core/error.h"

namespace velmaro {

// Runs `pkexec args…` and gives the elevated program's exit code. pkexec asks for consent,
// then becomes the program in the same process: `limit` counts from that change, so the time
// the prompt stays open never counts. A dismissed or refused request is an error.
Result<uint32_t> runElevatedWith(const std::string& pkexec, const std::vector<std::string>& args,
                                 std::chrono::milliseconds limit);

} // namespace velmaro
