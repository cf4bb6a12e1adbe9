#pragma once

namespace velmaro {
inline constexpr char kVersion[] = "1.0.8";
} // namespace velmaro
