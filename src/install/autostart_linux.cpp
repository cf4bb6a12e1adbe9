// The start-with-the-session entry on Linux: an XDG autostart entry in the user's
// configuration folder, which desktop sessions read at log-in.
#include "install/autostart.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <pwd.h>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

#include "core/errno_linux.h"
#include "core/files.h"
#include "install/autostart_entry.h"
#include "sys/self_exe.h"

namespace velmaro {

namespace {
bool isAbsolute(std::string_view path) {
    return !path.empty() && path.front() == '/';
}

std::string envVar(const char* name) {
    const char* v = std::getenv(name);
    return v ? v : "";
}

Result<std::string> homeDir() {
    if (auto home = envVar("HOME"); isAbsolute(home))
        return home;
    if (const passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_dir && isAbsolute(pw->pw_dir))
        return std::string(pw->pw_dir);
    return fail("dossier personnel introuvable");
}

// A relative XDG_CONFIG_HOME is invalid by the base-directory rules and is ignored.
Result<std::string> autostartDir() {
    if (auto config = envVar("XDG_CONFIG_HOME"); isAbsolute(config))
        return config + "/autostart";
    auto home = homeDir();
    if (!home)
        return fail(home.error());
    return *home + "/.config/autostart";
}

// A temporary file beside the entry; removed unless it was renamed into place.
class TempFile {
public:
    static Result<TempFile> createIn(const std::string& dir) {
        TempFile t;
        // Hidden, and without the .desktop ending, so that no session ever reads it.
        t.path_ = dir + "/." + kAutostartEntryName + ".XXXXXX";
        t.fd_ = ::mkostemp(t.path_.data(), O_CLOEXEC);
        if (t.fd_ < 0) {
            const int err = errno;
            t.path_.clear();
            return fail(errnoError(err));
        }
        return t;
    }
    TempFile(TempFile&& o) noexcept
        : path_(std::exchange(o.path_, {})), fd_(std::exchange(o.fd_, -1)) {}
    TempFile& operator=(TempFile&&) = delete;
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;
    ~TempFile() {
        closeFd();
        if (!path_.empty())
            ::unlink(path_.c_str());
    }

    // Writes everything, sets the final mode and makes the data durable before the rename.
    Status fill(std::string_view data, mode_t mode) {
        while (!data.empty()) {
            const ssize_t n = ::write(fd_, data.data(), data.size());
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0)
                return fail(errnoError(errno));
            data.remove_prefix(static_cast<size_t>(n));
        }
        // mkostemp creates 0600; the entry is meant to be readable like any other.
        if (::fchmod(fd_, mode) != 0 || ::fsync(fd_) != 0)
            return fail(errnoError(errno));
        if (closeFd() != 0)
            return fail(errnoError(errno));
        return {};
    }

    Status renameTo(const std::string& dest) {
        if (auto r = renameReplace(path_, dest); !r)
            return r;
        path_.clear();
        return {};
    }

private:
    TempFile() = default;
    int closeFd() { return fd_ < 0 ? 0 : ::close(std::exchange(fd_, -1)); }

    std::string path_;
    int fd_ = -1;
};

// Makes the rename itself durable. Best effort: the entry is already complete in place.
void syncDir(const std::string& dir) {
    const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return;
    (void)::fsync(fd);
    ::close(fd);
}

Status writeEntry(const std::string& dir, const std::string& text) {
    const std::string dest = dir + "/" + kAutostartEntryName;
    auto written = [&]() -> Status {
        if (auto made = makeDirs(dir, 0700); !made)
            return made;
        auto temp = TempFile::createIn(dir);
        if (!temp)
            return fail(temp.error());
        if (auto filled = temp->fill(text, 0644); !filled)
            return filled;
        return temp->renameTo(dest);
    }();
    if (!written)
        return fail(written.error().wrap(dest));
    syncDir(dir);
    return {};
}

Status enableAutostart(const std::string& dir) {
    auto exe = selfExePath();
    if (!exe)
        return fail(exe.error());
    auto text = autostartEntryText(*exe);
    if (!text)
        return fail(text.error());
    return writeEntry(dir, *text);
}

Status disableAutostart(const std::string& dir) {
    const std::string path = dir + "/" + kAutostartEntryName;
    if (::unlink(path.c_str()) != 0 && errno != ENOENT)
        return fail(errnoError(errno).wrap(path));
    return {};
}
} // namespace

Status setAutostart(bool enable) {
    auto dir = autostartDir();
    if (!dir)
        return fail(dir.error());
    return enable ? enableAutostart(*dir) : disableAutostart(*dir);
}

} // namespace velmaro
