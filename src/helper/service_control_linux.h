// The Linux service-control layer: services are records in a root-only folder of the data
// directory; a started service is a detached process (its own session, and under systemd its
// own scope, so that stopping the helper never stops it) that reports its state through the
// channel of service_status_linux.h. A record holds the process id with its start time and the
// boot it ran in, so that a helper started again recognises its running tunnel and a recycled
// process id is never taken for it.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "helper/service_control.h"

namespace velmaro {

class LinuxServiceControl final : public ServiceControl,
                                  public std::enable_shared_from_this<LinuxServiceControl> {
public:
    // `dir` holds the records; `bootId` names the current boot (tests pass their own).
    LinuxServiceControl(std::string dir, std::function<std::string()> bootId);

    Result<std::unique_ptr<ServiceManager>> connect() override;

    // At helper start: starts every automatic service that last ran in an earlier boot, so a
    // persistent tunnel comes back after a restart of the machine, not after a helper restart.
    void startBootServices();

    // The record operations behind the Service and ServiceManager objects.
    Result<ServiceStatus> query(const std::string& name);
    Status start(const std::string& name);
    Status stop(const std::string& name);
    Status remove(const std::string& name);
    Status setAutoStart(const std::string& name, bool autoStart);
    Result<bool> startsWithSystem(const std::string& name);
    Result<std::unique_ptr<Service>> open(const std::string& name);
    Result<std::unique_ptr<Service>> create(const ServiceSpec& spec);

private:
    struct Record;
    std::string recordPath(const std::string& name) const;
    std::string statusPath(const std::string& name) const;
    Result<Record> load(const std::string& name) const;
    Status save(const Record& r) const;
    bool alive(const Record& r) const;
    Status spawn(Record& r);
    void forget(const std::string& name) const;

    std::string dir_;
    std::function<std::string()> bootId_;
    std::mutex mu_;
};

} // namespace velmaro
