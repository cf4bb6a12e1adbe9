// The tunnel runner's log, "log.bin" in the data directory: UTF-8 lines with a UTC time stamp,
// from the runner and from the driver. Started afresh by every run; never holds a key.
#pragma once

#include <string>

#include "tunnel/wireguard_nt_windows.h"

namespace velmaro::runner_log {

void open(const std::string& path);
void write(const std::string& line);
// The driver library's logger.
void CALLBACK driverLogger(wg::LoggerLevel level, DWORD64 timestamp, LPCWSTR message);
void close();

} // namespace velmaro::runner_log
