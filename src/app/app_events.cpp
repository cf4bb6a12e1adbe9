// The App's events for the desktop's notifications, and the window's focus reports.
#include "app/app.h"

namespace velmaro {

void App::tell(const AppEvent& e) const {
    if (hooks.event)
        hooks.event(e);
}

void App::connectionTested(const std::vector<DiagResult>& lines) {
    AppEvent e{.kind = AppEventKind::TestFailed, .checks = lines.size()};
    for (const DiagResult& line : lines)
        if (!line.OK)
            e.failedChecks.push_back(line.Name);
    if (!e.failedChecks.empty())
        tell(e);
}

void App::windowFocus(bool focused) {
    if (hooks.windowFocus)
        hooks.windowFocus(focused);
}

} // namespace velmaro
