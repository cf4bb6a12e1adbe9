#include "helper/service_control_linux.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <dirent.h>
#include <nlohmann/json.hpp>
#include <sys/stat.h>
#include <unistd.h>

#include "core/errno_linux.h"
#include "core/files.h"
#include "sys/proc_linux.h"
#include "sys/process.h"
#include "sys/service_status_linux.h"
#include "sys/systemd_linux.h"
#include "tunnel/machine_dir.h"
#include "tunnel/tunnel_exit_codes.h"

namespace velmaro {

struct LinuxServiceControl::Record {
    ServiceSpec spec;
    pid_t pid = 0;
    uint64_t startTime = 0;
    std::string bootId;
    bool deleted = false;
};

namespace {
Error notFoundError() {
    Error e("le service n'existe pas");
    e.notFound = true;
    return e;
}

// A service name becomes a file name: only characters that cannot walk out of the folder.
bool safeName(const std::string& n) {
    if (n.empty() || n.size() > 128 || n[0] == '.')
        return false;
    for (char c : n)
        if (!(std::isalnum(static_cast<unsigned char>(c)) ||
              std::string_view("$_=+.-").find(c) != std::string_view::npos))
            return false;
    return true;
}

class LinuxService final : public Service {
public:
    LinuxService(std::shared_ptr<LinuxServiceControl> c, std::string n)
        : c_(std::move(c)), name_(std::move(n)) {}
    Result<ServiceStatus> query() override { return c_->query(name_); }
    Status start() override { return c_->start(name_); }
    Status stop() override { return c_->stop(name_); }
    Status remove() override { return c_->remove(name_); }
    Status setAutoStart(bool autoStart) override { return c_->setAutoStart(name_, autoStart); }
    Result<bool> startsWithSystem() override { return c_->startsWithSystem(name_); }

private:
    std::shared_ptr<LinuxServiceControl> c_;
    std::string name_;
};

class LinuxManager final : public ServiceManager {
public:
    explicit LinuxManager(std::shared_ptr<LinuxServiceControl> c) : c_(std::move(c)) {}
    Result<std::unique_ptr<Service>> open(const std::string& name) override {
        return c_->open(name);
    }
    Result<std::unique_ptr<Service>> create(const ServiceSpec& spec) override {
        return c_->create(spec);
    }

private:
    std::shared_ptr<LinuxServiceControl> c_;
};
} // namespace

LinuxServiceControl::LinuxServiceControl(std::string dir, std::function<std::string()> bootId)
    : dir_(std::move(dir)), bootId_(std::move(bootId)) {}

Result<std::unique_ptr<ServiceManager>> LinuxServiceControl::connect() {
    if (auto r = makeDirs(dir_, 0700); !r)
        return fail(r.error());
    return std::unique_ptr<ServiceManager>(std::make_unique<LinuxManager>(shared_from_this()));
}

std::string LinuxServiceControl::recordPath(const std::string& name) const {
    return dir_ + "/" + name + ".service";
}
std::string LinuxServiceControl::statusPath(const std::string& name) const {
    return dir_ + "/" + name + ".status";
}

Result<LinuxServiceControl::Record> LinuxServiceControl::load(const std::string& name) const {
    if (!safeName(name))
        return fail(notFoundError());
    auto text = readFile(recordPath(name));
    if (!text)
        return fail(text.error().notFound ? notFoundError() : text.error());
    auto j = nlohmann::json::parse(*text, nullptr, false);
    Record r;
    try {
        r.spec.name = name;
        r.spec.displayName = j.at("display_name").get<std::string>();
        r.spec.exePath = j.at("exe").get<std::string>();
        r.spec.args = j.at("args").get<std::vector<std::string>>();
        r.spec.autoStart = j.at("auto_start").get<bool>();
        r.pid = j.at("pid").get<pid_t>();
        r.startTime = j.at("start_time").get<uint64_t>();
        r.bootId = j.at("boot_id").get<std::string>();
        r.deleted = j.at("deleted").get<bool>();
    } catch (const nlohmann::json::exception&) {
        return fail(std::string("enregistrement du service illisible"));
    }
    return r;
}

Status LinuxServiceControl::save(const Record& r) const {
    nlohmann::ordered_json j;
    j["display_name"] = r.spec.displayName;
    j["exe"] = r.spec.exePath;
    j["args"] = r.spec.args;
    j["auto_start"] = r.spec.autoStart;
    j["pid"] = r.pid;
    j["start_time"] = r.startTime;
    j["boot_id"] = r.bootId;
    j["deleted"] = r.deleted;
    const std::string path = recordPath(r.spec.name), tmp = path + ".tmp";
    if (auto w = writeFile(tmp, j.dump(2) + "\n", 0600); !w)
        return w;
    return renameReplace(tmp, path);
}

bool LinuxServiceControl::alive(const Record& r) const {
    if (r.pid <= 0 || r.bootId != bootId_())
        return false;
    auto t = processStartTime(r.pid);
    return t && *t == r.startTime;
}

void LinuxServiceControl::forget(const std::string& name) const {
    ::unlink(recordPath(name).c_str());
    ::unlink(statusPath(name).c_str());
}

Result<std::unique_ptr<Service>> LinuxServiceControl::open(const std::string& name) {
    std::lock_guard l(mu_);
    auto r = load(name);
    if (!r)
        return fail(r.error());
    if (r->deleted && !alive(*r)) {
        forget(name);
        return fail(notFoundError());
    }
    return std::unique_ptr<Service>(std::make_unique<LinuxService>(shared_from_this(), name));
}

Result<std::unique_ptr<Service>> LinuxServiceControl::create(const ServiceSpec& spec) {
    std::lock_guard l(mu_);
    if (!safeName(spec.name))
        return fail(std::string("nom de service invalide"));
    if (auto old = load(spec.name); old) {
        if (!old->deleted)
            return fail(std::string("le service existe déjà"));
        if (alive(*old))
            return fail(std::string("le service est en cours de suppression"));
        forget(spec.name);
    } else if (!old.error().notFound) {
        return fail(old.error());
    }
    Record r;
    r.spec = spec;
    if (auto s = save(r); !s)
        return fail(s.error());
    return std::unique_ptr<Service>(std::make_unique<LinuxService>(shared_from_this(), spec.name));
}

Result<ServiceStatus> LinuxServiceControl::query(const std::string& name) {
    std::lock_guard l(mu_);
    auto r = load(name);
    if (!r)
        return r.error().notFound ? Result<ServiceStatus>(ServiceStatus{}) : fail(r.error());
    if (r->pid == 0)
        return ServiceStatus{};
    auto reported = readReportedStatus(statusPath(name));
    if (reported && reported->pid != r->pid)
        reported.reset();
    if (alive(*r)) {
        if (!reported)
            return ServiceStatus{ServiceState::StartPending, 0};
        return reported->status;
    }
    if (r->deleted)
        forget(name);
    if (reported && reported->status.state == ServiceState::Stopped)
        return reported->status;
    // Gone without saying so: crashed or killed.
    return ServiceStatus{ServiceState::Stopped, kTunnelExitAborted};
}

Status LinuxServiceControl::start(const std::string& name) {
    std::lock_guard l(mu_);
    auto r = load(name);
    if (!r)
        return fail(r.error());
    if (r->deleted)
        return fail(std::string("le service est en cours de suppression"));
    if (alive(*r))
        return fail(std::string("le service est déjà démarré"));
    return spawn(*r);
}

Status LinuxServiceControl::stop(const std::string& name) {
    std::lock_guard l(mu_);
    auto r = load(name);
    if (!r)
        return fail(r.error());
    if (!alive(*r))
        return fail(std::string("le service n'est pas démarré"));
    if (::kill(r->pid, SIGTERM) != 0)
        return fail(errnoError(errno));
    return {};
}

Status LinuxServiceControl::setAutoStart(const std::string& name, bool autoStart) {
    std::lock_guard l(mu_);
    auto r = load(name);
    if (!r)
        return fail(r.error());
    r->spec.autoStart = autoStart;
    return save(*r);
}

Status LinuxServiceControl::remove(const std::string& name) {
    std::lock_guard l(mu_);
    auto r = load(name);
    if (!r)
        return fail(r.error());
    // A service that reported its stop is only ending its process: nothing left to wait for.
    auto reported = readReportedStatus(statusPath(name));
    bool saidStopped =
        reported && reported->pid == r->pid && reported->status.state == ServiceState::Stopped;
    if (!alive(*r) || saidStopped) {
        forget(name);
        return {};
    }
    r->deleted = true;
    return save(*r);
}

Result<bool> LinuxServiceControl::startsWithSystem(const std::string& name) {
    std::lock_guard l(mu_);
    auto r = load(name);
    if (!r)
        return fail(r.error());
    return r->spec.autoStart;
}

void LinuxServiceControl::startBootServices() {
    DIR* d = ::opendir(dir_.c_str());
    if (!d)
        return;
    std::vector<std::string> names;
    while (dirent* e = ::readdir(d)) {
        std::string f = e->d_name;
        if (f.size() > 8 && f.ends_with(".service"))
            names.push_back(f.substr(0, f.size() - 8));
    }
    ::closedir(d);
    for (auto& name : names) {
        std::lock_guard l(mu_);
        auto r = load(name);
        if (!r || r->deleted || !r->spec.autoStart || alive(*r))
            continue;
        if (r->pid != 0 && r->bootId == bootId_())
            continue; // it ran during this boot and stopped: not ours to bring back
        (void)spawn(*r);
    }
}

// Starts the service process detached: nobody's child here, so that it lives on when the
// helper stops.
Status LinuxServiceControl::spawn(Record& r) {
    const std::string status = statusPath(r.spec.name);
    ::unlink(status.c_str());

    std::string exe = r.spec.exePath;
    std::vector<std::string> args = r.spec.args;
    if (systemdIsInit()) {
        // Outside the helper's cgroup, so that stopping the helper's unit spares the tunnel.
        if (auto run = systemProgram("systemd-run"); !run.empty()) {
            args.insert(args.begin(), {"--scope", "--quiet", "--collect", "--", exe});
            exe = run;
        }
    }
    auto pid =
        startDetached(exe, args,
                      {.output = Output::Discard,
                       .env = {{kServiceStatusEnv, status}, {kServiceNameEnv, r.spec.name}}});
    if (!pid)
        return fail(pid.error());

    r.pid = *pid;
    r.startTime = processStartTime(*pid).value_or(0);
    r.bootId = bootId_();
    return save(r);
}

std::shared_ptr<ServiceControl> systemServiceControl() {
    static auto control = std::make_shared<LinuxServiceControl>(
        dataRoot() + "/" + kServiceRecordFolder, currentBootId);
    return control;
}

} // namespace velmaro
