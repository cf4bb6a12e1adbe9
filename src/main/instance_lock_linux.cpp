// An exclusive flock on a per-user lock file; the kernel drops it when the process ends.
#include "main/instance_lock.h"

#include <cstdlib>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace velmaro {

namespace {
class FlockInstance final : public InstanceLock {
public:
    explicit FlockInstance(const std::string& path) {
        fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        // A lock file that cannot be opened counts as "not existing", like any other
        // failure to create the guard.
        if (fd_ >= 0 && ::flock(fd_, LOCK_EX | LOCK_NB) != 0)
            existed_ = errno == EWOULDBLOCK;
    }
    ~FlockInstance() override { close(); }
    bool existed() const override { return existed_; }
    void close() override {
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = -1;
    }

private:
    int fd_ = -1;
    bool existed_ = false;
};
} // namespace

std::unique_ptr<InstanceLock> InstanceLock::create(const std::string& dataDir) {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    std::string dir = (runtime && *runtime) ? runtime : dataDir;
    return std::make_unique<FlockInstance>(dir + "/velmaro-vpn-ui.lock");
}

} // namespace velmaro
