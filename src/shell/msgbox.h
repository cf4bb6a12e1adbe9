// The one modal message box shown outside the web pages; no owner window.
#pragma once

#include <string>

namespace velmaro {

inline constexpr int kMsgError = 16; // error icon
inline constexpr int kMsgInfo = 64;  // information icon

void msgBox(const std::string& title, const std::string& text, int style);

} // namespace velmaro
