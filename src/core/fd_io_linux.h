// Whole reads and writes on an open descriptor, retried on EINTR and short counts.
#pragma once

#include <string>
#include <string_view>

#include "core/error.h"

namespace velmaro {

Status writeAllFd(int fd, std::string_view data);
Result<std::string> readAllFd(int fd);

} // namespace velmaro
