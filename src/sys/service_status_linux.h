// The channel between a Linux service process and the service-control layer: the layer gives
// the process, in its environment, its service name and the file where it reports its state;
// the process reports start pending, running (once it really runs), stop pending and stopped
// with an exit code of its own. Each report replaces the file whole.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <sys/types.h>

#include "core/error.h"
#include "sys/service_state.h"

namespace velmaro {

inline constexpr char kServiceStatusEnv[] = "VELMARO_SERVICE_STATUS";
inline constexpr char kServiceNameEnv[] = "VELMARO_SERVICE_NAME";

struct ReportedStatus {
    pid_t pid = 0;
    ServiceStatus status;
};

std::optional<ReportedStatus> readReportedStatus(const std::string& path);
Status writeReportedStatus(const std::string& path, const ReportedStatus& s);

// The service side of the channel.
class ServiceReporter {
public:
    // Fails when the process was not started by the service-control layer as `serviceName`.
    static Result<ServiceReporter> forService(const std::string& serviceName);
    void report(ServiceState state, uint32_t exitCode = 0);

private:
    explicit ServiceReporter(std::string path) : path_(std::move(path)) {}
    std::string path_;
};

} // namespace velmaro
