// The Linux message box's parts, for tests: the dialog's command line and the box shown with
// a given dialog program (empty: none).
#pragma once

#include <string>

#include "shell/browser.h"

namespace velmaro {

Command dialogCommand(const std::string& program, const std::string& title, const std::string& text,
                      int style);
std::string dialogProgram();
void msgBoxWith(const std::string& program, const std::string& title, const std::string& text,
                int style);

} // namespace velmaro
