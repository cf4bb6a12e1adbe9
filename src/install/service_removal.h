// Stopping and deleting services through the service manager, as install and uninstall do.
#pragma once

#include <chrono>
#include <functional>
#include <string>

#include "core/error.h"
#include "helper/service_control.h"

namespace velmaro {

inline constexpr int kStopQueries = 80;
inline constexpr std::chrono::milliseconds kStopPause{250};

using Sleeper = std::function<void(std::chrono::milliseconds)>;

// Connects, runs `action` with the connection and disconnects; gives the action's error, or
// the failure to connect.
Status scmDo(ServiceControl& control, const std::function<Status(ServiceManager&)>& action);

// Sends the stop request and waits for the stop at most `queries` × 250 ms; reports nothing.
void stopAndWait(Service& svc, const Sleeper& sleep, int queries = kStopQueries);

// Stops and deletes `name` if it exists; reports nothing.
void stopAndDelete(ServiceManager& scm, const std::string& name, const Sleeper& sleep);

// For an update: a tunnel service that starts with the system is stopped and kept, so that it
// starts again from the new files (and its leak block, which the helper keeps for it, stays
// in force meanwhile); any other goes, as the interface that wanted it is stopped too. Gives
// whether one was kept.
bool stopTunnelForUpdate(ServiceManager& scm, const std::string& name, const Sleeper& sleep);

} // namespace velmaro
