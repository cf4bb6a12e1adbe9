/*
 * Passes a service's state through a small JSON file. The writer fills a temporary file and
 * renames it over the old one, so that a reader does not meet a half-written report. A file that
 * is missing, malformed or out of range reads as no report.
 */
#include "sys/service_status_linux.h"

#include <cstdlib>
#include <nlohmann/json.hpp>
#include <unistd.h>

#include "core/files.h"

namespace velmaro {

std::optional<ReportedStatus> readReportedStatus(const std::string& path) {
    auto text = readFile(path);
    if (!text)
        return std::nullopt;
    // With exceptions off, bad JSON gives a discarded value, which is not an object and fails the
    // next check.
    auto j = nlohmann::json::parse(*text, nullptr, false);
    if (!j.is_object())
        return std::nullopt;
    auto pid = j.find("pid"), state = j.find("state"), code = j.find("exit_code");
    if (pid == j.end() || state == j.end() || code == j.end() || !pid->is_number_integer() ||
        !state->is_number_unsigned() || !code->is_number_unsigned())
        return std::nullopt;
    uint32_t st = state->get<uint32_t>();
    // Checked before the cast, as only 1 to 4 are states.
    if (st < 1 || st > 4)
        return std::nullopt;
    return ReportedStatus{pid->get<pid_t>(),
                          {static_cast<ServiceState>(st), code->get<uint32_t>()}};
}

Status writeReportedStatus(const std::string& path, const ReportedStatus& s) {
    nlohmann::ordered_json j;
    j["pid"] = s.pid;
    j["state"] = static_cast<uint32_t>(s.status.state);
    j["exit_code"] = s.status.exitCode;
    // The process id keeps two writers from sharing one temporary file.
    const std::string tmp = path + ".tmp" + std::to_string(::getpid());
    if (auto w = writeFile(tmp, j.dump() + "\n", 0600); !w)
        return w;
    return renameReplace(tmp, path);
}

Result<ServiceReporter> ServiceReporter::forService(const std::string& serviceName) {
    const char* path = std::getenv(kServiceStatusEnv);
    const char* name = std::getenv(kServiceNameEnv);
    if (!path || !*path || !name || serviceName != name)
        return fail(std::string("ce programme doit être démarré par le service VELMARO VPN"));
    return ServiceReporter(path);
}

void ServiceReporter::report(ServiceState state, uint32_t exitCode) {
    (void)writeReportedStatus(path_, {::getpid(), {state, exitCode}});
}

} // namespace velmaro
