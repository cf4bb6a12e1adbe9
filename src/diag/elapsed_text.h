// How the connection test writes a measured time.
#pragma once

#include <chrono>
#include <string>

namespace velmaro {

// Rounded to the nearest millisecond: "23ms" under one second, from one second on seconds
// with at most three decimals and no trailing zeros ("1.5s", "2s"); zero is "0s".
std::string elapsedText(std::chrono::nanoseconds elapsed);

} // namespace velmaro
