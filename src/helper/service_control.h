// A small view of a service manager, shaped like the Windows service control manager so the
// helper's command logic is the same on every platform: Windows drives the real manager,
// Linux a layer of its own that runs the tunnel service as a detached child process.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/error.h"
#include "sys/service_state.h"

namespace velmaro {

// What `create` needs. The platform adds its fixed settings (Windows: own-process type,
// normal error control, LocalSystem, unrestricted SID type).
struct ServiceSpec {
    std::string name;
    std::string displayName;
    std::string exePath;
    std::vector<std::string> args;         // after the executable, unquoted
    bool autoStart = false;                // start with the system; else on demand
    std::vector<std::string> dependencies; // Windows only
};

// An open service. Closing it (the destructor) is not deleting it.
class Service {
public:
    virtual ~Service() = default;
    virtual Result<ServiceStatus> query() = 0;
    virtual Status start() = 0;
    // Sends the stop request; does not wait.
    virtual Status stop() = 0;
    // Deletes the service; a running one goes away once it has stopped.
    virtual Status remove() = 0;
    // Starts with the system, or on demand only; a running service goes on running.
    virtual Status setAutoStart(bool autoStart) = 0;
    // Whether it starts with the system (automatic start).
    virtual Result<bool> startsWithSystem() = 0;
};

// A connection to the service manager.
class ServiceManager {
public:
    virtual ~ServiceManager() = default;
    // Fails (with `notFound` set) when there is no such service.
    virtual Result<std::unique_ptr<Service>> open(const std::string& name) = 0;
    // Fails when a service of that name exists or is still being deleted.
    virtual Result<std::unique_ptr<Service>> create(const ServiceSpec& spec) = 0;
};

class ServiceControl {
public:
    virtual ~ServiceControl() = default;
    virtual Result<std::unique_ptr<ServiceManager>> connect() = 0;
};

// The platform's service manager.
std::shared_ptr<ServiceControl> systemServiceControl();

} // namespace velmaro
