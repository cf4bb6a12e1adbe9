// Files that must survive a power cut: each is flushed to the disk before it is renamed into
// place, and the folder after the rename. The order of the real system calls is watched by
// wrapping fsync and rename in this test program (each wrapper calls the C library's own).
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "scoped_env.h"
#include "store/store.h"
#include "test_util.h"
#include "tunnel/config_store.h"
#include "tunnel/machine_dir.h"

namespace {

std::atomic<bool> watching{false};
std::mutex eventsMu;
std::vector<std::string> events;

void note(std::string event) {
    std::lock_guard lock(eventsMu);
    events.push_back(std::move(event));
}

std::string pathOfFd(int fd) {
    char buf[4096];
    const std::string link = "/proc/self/fd/" + std::to_string(fd);
    const ssize_t n = ::readlink(link.c_str(), buf, sizeof buf);
    return n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
}

template <typename Fn> Fn realFunction(const char* name) {
    return reinterpret_cast<Fn>(dlsym(RTLD_NEXT, name));
}

} // namespace

extern "C" int fsync(int fd) {
    static const auto real = realFunction<int (*)(int)>("fsync");
    if (watching)
        note("fsync " + pathOfFd(fd));
    return real(fd);
}

extern "C" int rename(const char* from, const char* to) {
    static const auto real = realFunction<int (*)(const char*, const char*)>("rename");
    if (watching)
        note(std::string("rename ") + from + " " + to);
    return real(from, to);
}

namespace velmaro::test {
namespace {

std::vector<std::string> watch(const std::function<void()>& work) {
    {
        std::lock_guard lock(eventsMu);
        events.clear();
    }
    watching = true;
    work();
    watching = false;
    std::lock_guard lock(eventsMu);
    return events;
}

std::string folderOf(const std::string& path) {
    return path.substr(0, path.find_last_of('/'));
}

// `dest` was renamed into place from a file flushed before, and its folder flushed after.
void expectDurableReplace(const std::vector<std::string>& seen, const std::string& dest) {
    const auto renamed = std::find_if(seen.begin(), seen.end(), [&](const std::string& e) {
        return e.starts_with("rename ") && e.ends_with(" " + dest);
    });
    ASSERT_NE(renamed, seen.end()) << dest << " was not renamed into place";
    const std::string from = renamed->substr(7, renamed->size() - 7 - dest.size() - 1);
    EXPECT_NE(std::find(seen.begin(), renamed, "fsync " + from), renamed)
        << from << " was not flushed before its rename";
    EXPECT_NE(std::find(renamed, seen.end(), "fsync " + folderOf(dest)), seen.end())
        << "the folder of " << dest << " was not flushed after the rename";
}

TEST(DurableFiles, FlushedBeforeTheyTakeEffect) {
    TempDir dir;
    Store store(dir.str());

    Secret s;
    s.Token = "tok";
    s.Params.PrivateKey = std::string(43, 'A') + "=";
    expectDurableReplace(watch([&] { ASSERT_TRUE(store.SaveSecret(s)); }), dir.file("device.bin"));

    // Settings are written in place (no rename), so the file itself is flushed.
    const auto settings = watch([&] { ASSERT_TRUE(store.SaveSettings(Settings{})); });
    EXPECT_NE(std::find(settings.begin(), settings.end(), "fsync " + dir.file("settings.json")),
              settings.end());

    ScopedEnv env;
    env.set("VELMARO_STATE", dir.file("state"));
    ASSERT_TRUE(prepareDataDir());
    WgConfig c;
    c.name = "velmarovpn";
    c.privateKey = s.Params.PrivateKey;
    c.addresses = {"10.66.0.2/32"};
    expectDurableReplace(watch([&] { ASSERT_TRUE(saveConfig(c)); }), configPath());
}

} // namespace
} // namespace velmaro::test
