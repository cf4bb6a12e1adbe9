// The system resolver file (/etc/resolv.conf) as the tunnel runner, running as root, reads,
// replaces and puts back. Every access goes through the file's folder and never follows the
// file's own name when it is a symbolic link: a link is read as a link and replaced itself,
// never written through, so a link planted towards another file cannot make us write there.
// A new content is written beside under a random name and renamed over, so that readers see
// the old file or the new one, whole; only when the name is a mount point (a bind mount, where
// the rename fails with EBUSY) is the file written in place.
#pragma once

#include <string>

#include "core/error.h"

namespace velmaro {

struct ResolverFileState {
    enum class Kind { Missing, Link, File };
    Kind kind = Kind::Missing;
    std::string text;     // the link's target as written in it, or the file's content
    unsigned mode = 0644; // a file's permission bits

    bool operator==(const ResolverFileState&) const = default;
};

// What is at `path` now. A name that is neither a regular file nor a link is an error.
Result<ResolverFileState> readResolverFile(const std::string& path);

// Puts `state` at `path`: a file (with its mode) or a link of that target, or no file.
Status writeResolverFile(const std::string& path, const ResolverFileState& state);

// Becomes readable when `path` may have changed: an inotify descriptor that watches the folder
// for the name (replaced, created, deleted) and the file itself for writes in place, which a
// bind-mounted file reports only there. The file's own watch follows its inode, so `rearm`
// after the file was replaced.
class ResolverFileWatch {
public:
    static Result<ResolverFileWatch> start(const std::string& path);
    ResolverFileWatch(ResolverFileWatch&&) noexcept;
    ResolverFileWatch& operator=(ResolverFileWatch&&) noexcept;
    ~ResolverFileWatch();

    [[nodiscard]] int fd() const { return fd_; }
    // When events are pending, waits until the writer seems done (no event for a moment, at
    // most half a second in all), so that a file written in place is not read half written.
    void settle();
    // Reads the pending events away and watches the file now at the path.
    void rearm();

private:
    ResolverFileWatch(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
    int fd_ = -1;
    std::string path_;
};

} // namespace velmaro
