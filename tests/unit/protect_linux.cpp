// Sealing of the device secret on Linux: the blob, the user key and where it lives, the
// time limit of the Secret Service, and a real keyring on a private session bus.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include <libsecret/secret.h>

#include "core/files.h"
#include "scoped_env.h"
#include "store/protect.h"
#include "store/secret_service_linux.h"
#include "store/store.h"
#include "store/user_key_linux.h"
#include "test_util.h"

namespace velmaro {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr std::string_view kPlain = R"({"token":"tok","params":{"private_key":"c2VjcmV0"}})";

class ProtectLinux : public ::testing::Test {
protected:
    ProtectLinux() { env.set("DBUS_SESSION_BUS_ADDRESS", std::nullopt); }

    std::string record() { return readFile(dir.file(kKeyRecordFile)).value_or("<missing>"); }

    test::TempDir dir;
    test::ScopedEnv env;
};

TEST_F(ProtectLinux, RoundTripWithAFreshNonceEachTime) {
    auto a = protect(kPlain, dir.str());
    auto b = protect(kPlain, dir.str());
    ASSERT_TRUE(a && b);
    EXPECT_NE(*a, *b);
    EXPECT_EQ(a->find("tok"), std::string::npos);
    EXPECT_EQ(unprotect(*a, dir.str()).value_or("<failed>"), kPlain);
    EXPECT_EQ(unprotect(*b, dir.str()).value_or("<failed>"), kPlain);
    auto empty = protect("", dir.str());
    ASSERT_TRUE(empty);
    EXPECT_EQ(unprotect(*empty, dir.str()).value_or("<failed>"), "");
}

TEST_F(ProtectLinux, EmptyBlobIsVideWithoutLookingForAKey) {
    auto r = unprotect("", dir.str());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text, "vide");
}

TEST_F(ProtectLinux, WithoutASessionBusTheKeyGoesToAnOwnerOnlyFile) {
    ASSERT_TRUE(protect(kPlain, dir.str()));
    const std::string rec = record();
    EXPECT_TRUE(rec.starts_with("file ")) << "record of " << rec.size() << " bytes";
    EXPECT_EQ(rec.size(), 5u + 44u + 1u);
    struct stat st {};
    ASSERT_EQ(::stat(dir.file(kKeyRecordFile).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_FALSE(fs::exists(dir.file(std::string(kKeyRecordFile) + ".tmp")));
}

TEST_F(ProtectLinux, AnyChangedBitFails) {
    auto blob = protect(kPlain, dir.str());
    ASSERT_TRUE(blob);
    for (size_t i = 0; i < blob->size(); ++i) {
        std::string bad = *blob;
        bad[i] ^= static_cast<char>(1 << (i % 8));
        EXPECT_FALSE(unprotect(bad, dir.str())) << "byte " << i;
    }
    for (size_t n : {size_t{0} + 1, size_t{4}, size_t{28}, size_t{43}, blob->size() - 1})
        EXPECT_FALSE(unprotect(blob->substr(0, n), dir.str())) << "cut to " << n;
    EXPECT_FALSE(unprotect(*blob + "x", dir.str()));
}

TEST_F(ProtectLinux, WrongEntropyFails) {
    auto blob = protect(kPlain, dir.str());
    ASSERT_TRUE(blob);
    EXPECT_FALSE(unprotect(*blob, dir.str(), "VELMARO-VPN-devicf"));
    EXPECT_FALSE(unprotect(*blob, dir.str(), ""));
    EXPECT_TRUE(unprotect(*blob, dir.str(), appEntropy()));
}

TEST_F(ProtectLinux, AnotherUsersKeyFails) {
    auto blob = protect(kPlain, dir.str());
    test::TempDir other;
    ASSERT_TRUE(protect("x", other.str())); // its own key
    ASSERT_TRUE(blob);
    EXPECT_FALSE(unprotect(*blob, other.str()));
}

TEST_F(ProtectLinux, OpeningNeverCreatesOrChangesTheRecord) {
    EXPECT_FALSE(unprotect("VVS1 some bytes that are not a blob at all.....", dir.str()));
    EXPECT_FALSE(fs::exists(dir.file(kKeyRecordFile)));

    ASSERT_TRUE(protect(kPlain, dir.str()));
    const std::string rec = record();
    EXPECT_FALSE(unprotect(std::string(100, 'z'), dir.str()));
    EXPECT_EQ(record(), rec);
}

// A record that holds nothing usable cannot open anything; the next sealing replaces it.
TEST_F(ProtectLinux, UnusableRecordIsReplacedOnlyWhenSealing) {
    for (const char* junk : {"", "file not-base64", "file QUJD", "keyrin", "something else"}) {
        ASSERT_TRUE(writeFile(dir.file(kKeyRecordFile), junk, 0600));
        EXPECT_FALSE(keyForOpening(dir.str())) << junk;
        EXPECT_EQ(record(), junk);
        auto blob = protect(kPlain, dir.str());
        ASSERT_TRUE(blob) << junk;
        EXPECT_TRUE(record().starts_with("file ")) << junk;
        EXPECT_TRUE(unprotect(*blob, dir.str())) << junk;
    }
}

// The record says "keyring" and no keyring answers: nothing opens, nothing is re-keyed.
TEST_F(ProtectLinux, KeyringRecordWithoutABusFailsAndKeepsEverything) {
    ASSERT_TRUE(writeFile(dir.file(kKeyRecordFile), "keyring\n", 0600));
    for (std::optional<std::string> bus :
         {std::optional<std::string>(), std::optional<std::string>(""),
          std::optional<std::string>("autolaunch:"),
          std::optional<std::string>("unix:path=" + dir.file("none"))}) {
        test::ScopedEnv e;
        e.set("DBUS_SESSION_BUS_ADDRESS", bus);
        EXPECT_FALSE(unprotect(std::string(60, 'a'), dir.str()));
        EXPECT_FALSE(protect(kPlain, dir.str()));
        EXPECT_EQ(record(), "keyring\n");
    }
}

TEST(SessionBus, OnlyAnAddressThatCannotAutolaunchCounts) {
    const std::vector<std::pair<std::optional<std::string>, bool>> cases = {
        {std::nullopt, false},
        {"", false},
        {"autolaunch:", false},
        {"unix:path=/tmp/x;autolaunch:", false},
        {"unix:path=/run/user/1000/bus", true},
        {"unix:abstract=/tmp/dbus-x,guid=0123", true},
    };
    for (const auto& [addr, want] : cases) {
        test::ScopedEnv e;
        e.set("DBUS_SESSION_BUS_ADDRESS", addr);
        EXPECT_EQ(sessionBusNamed(), want) << addr.value_or("(unset)");
    }
}

// A bus socket that accepts connections and never says a word.
class SilentBus {
public:
    explicit SilentBus(const std::string& path) {
        fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un sa{};
        sa.sun_family = AF_UNIX;
        std::snprintf(sa.sun_path, sizeof sa.sun_path, "%s", path.c_str());
        EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&sa), sizeof sa), 0);
        EXPECT_EQ(::listen(fd_, 8), 0);
        thread_ = std::thread([this] {
            std::vector<int> held;
            while (!stop_) {
                pollfd p{fd_, POLLIN, 0};
                if (::poll(&p, 1, 50) == 1)
                    held.push_back(::accept(fd_, nullptr, nullptr));
            }
            for (int c : held)
                ::close(c);
        });
    }
    ~SilentBus() {
        stop_ = true;
        thread_.join();
        ::close(fd_);
    }
    SilentBus(const SilentBus&) = delete;
    SilentBus& operator=(const SilentBus&) = delete;

private:
    int fd_ = -1;
    std::atomic<bool> stop_ = false;
    std::thread thread_;
};

TEST_F(ProtectLinux, AKeyringThatNeverAnswersIsGivenUpInTime) {
    const std::string sock = dir.file("bus");
    SilentBus bus(sock);
    env.set("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + sock);
    const auto limit = kSecretServiceTimeLimit + std::chrono::seconds(2);

    // First sealing: no answer in time, so the key goes to the file.
    auto start = Clock::now();
    auto blob = protect(kPlain, dir.str());
    EXPECT_LT(Clock::now() - start, limit);
    ASSERT_TRUE(blob);
    EXPECT_TRUE(record().starts_with("file "));

    // Recorded in the keyring: opening fails in time and the record stays.
    test::TempDir other;
    ASSERT_TRUE(writeFile(other.file(kKeyRecordFile), "keyring\n", 0600));
    start = Clock::now();
    EXPECT_FALSE(unprotect(*blob, other.str()));
    EXPECT_LT(Clock::now() - start, limit);
    EXPECT_EQ(readFile(other.file(kKeyRecordFile)).value_or(""), "keyring\n");
}

// A blob and its key file copied into another account do not open there.
TEST_F(ProtectLinux, CopiedToAnotherUserItDoesNotOpen) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to act as another user";
    auto blob = protect(kPlain, dir.str());
    ASSERT_TRUE(blob);
    test::TempDir copy;
    fs::copy_file(dir.file(kKeyRecordFile), copy.file(kKeyRecordFile));
    ASSERT_EQ(::chown(copy.str().c_str(), 65534, 65534), 0);
    ASSERT_EQ(::chown(copy.file(kKeyRecordFile).c_str(), 65534, 65534), 0);

    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        if (::setgid(65534) != 0 || ::setuid(65534) != 0)
            ::_exit(3);
        if (!keyForOpening(copy.str()))
            ::_exit(2); // the copied key must be readable, or the test proves nothing
        ::_exit(unprotect(*blob, copy.str()) ? 1 : 0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "1: opened as another user; 2: key unreadable; 3: setuid";
    EXPECT_TRUE(unprotect(*blob, dir.str())); // still fine for its owner
}

// ---- a real keyring (gnome-keyring) on a private session bus, in a child process ----

bool inKeyringChild() {
    return std::getenv("VELMARO_TEST_KEYRING_CHILD") != nullptr;
}

#define KEYRING_CHILD_ONLY()                                                                       \
    if (!inKeyringChild())                                                                         \
    GTEST_SKIP() << "runs inside KeyringLinux.RealKeyringOnAPrivateBus"

const SecretSchema* keySchemaForTests() {
    static const SecretSchema schema = {
        "fr.velmaro.vpn.DeviceKey", SECRET_SCHEMA_NONE, {{"uid", SECRET_SCHEMA_ATTRIBUTE_STRING}}};
    return &schema;
}

void clearKeyringItem() {
    GError* err = nullptr;
    const std::string uid = std::to_string(::getuid());
    secret_password_clear_sync(keySchemaForTests(), nullptr, &err, "uid", uid.c_str(), nullptr);
    if (err)
        g_error_free(err);
}

TEST(KeyringChild, FirstChoiceIsTheKeyringAndTheFileHoldsNoKey) {
    KEYRING_CHILD_ONLY();
    test::TempDir dir;
    auto blob = protect(kPlain, dir.str());
    ASSERT_TRUE(blob) << blob.error().text;
    EXPECT_EQ(readFile(dir.file(kKeyRecordFile)).value_or(""), "keyring\n");
    EXPECT_EQ(unprotect(*blob, dir.str()).value_or("<failed>"), kPlain);

    // One key per user: another data directory finds the same key there.
    test::TempDir second;
    ASSERT_TRUE(protect("x", second.str()));
    EXPECT_EQ(readFile(second.file(kKeyRecordFile)).value_or(""), "keyring\n");
    EXPECT_EQ(unprotect(*blob, second.str()).value_or("<failed>"), kPlain);
}

TEST(KeyringChild, AFileRecordStaysAFileWhenAKeyringAppears) {
    KEYRING_CHILD_ONLY();
    test::TempDir dir;
    std::string blob;
    {
        test::ScopedEnv noBus;
        noBus.set("DBUS_SESSION_BUS_ADDRESS", std::nullopt);
        blob = protect(kPlain, dir.str()).value_or("");
    }
    const std::string rec = readFile(dir.file(kKeyRecordFile)).value_or("");
    ASSERT_TRUE(rec.starts_with("file "));
    auto again = protect(kPlain, dir.str());
    ASSERT_TRUE(again);
    EXPECT_EQ(readFile(dir.file(kKeyRecordFile)).value_or(""), rec);
    EXPECT_EQ(unprotect(blob, dir.str()).value_or("<failed>"), kPlain);
}

// The keyring answers but its item is gone: the old blob is lost, a new key is made there.
TEST(KeyringChild, AMissingItemIsRemadeOnlyWhenSealing) {
    KEYRING_CHILD_ONLY();
    test::TempDir dir;
    auto old = protect(kPlain, dir.str());
    ASSERT_TRUE(old);
    clearKeyringItem();
    EXPECT_FALSE(unprotect(*old, dir.str()));
    auto fresh = protect(kPlain, dir.str());
    ASSERT_TRUE(fresh);
    EXPECT_EQ(readFile(dir.file(kKeyRecordFile)).value_or(""), "keyring\n");
    EXPECT_EQ(unprotect(*fresh, dir.str()).value_or("<failed>"), kPlain);
    EXPECT_FALSE(unprotect(*old, dir.str()));
}

TEST(KeyringChild, StoreRoundTripThroughTheKeyring) {
    KEYRING_CHILD_ONLY();
    test::TempDir dir;
    Store st(dir.str());
    Secret s;
    s.Token = "tok-k";
    s.Params.PrivateKey = "yAnz5TF+lXXJte14tji3zlMNq+hd2rYUIgJBgB3fBmk=";
    ASSERT_TRUE(st.SaveSecret(s));
    EXPECT_EQ(st.LoadSecret().value_or(Secret{}), s);
    EXPECT_EQ(readFile(dir.file(kKeyRecordFile)).value_or(""), "keyring\n");
}

std::string selfExe() {
    char buf[PATH_MAX];
    ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
    return n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
}

TEST(KeyringLinux, RealKeyringOnAPrivateBus) {
    if (inKeyringChild())
        GTEST_SKIP() << "already the child";
    for (const char* tool : {"/usr/bin/dbus-run-session", "/usr/bin/gnome-keyring-daemon"})
        if (!fs::exists(tool))
            GTEST_SKIP() << tool << " is not installed";
    test::TempDir home;
    for (const char* sub : {"data", "config", "cache", "run"})
        fs::create_directories(home.file(sub));
    fs::permissions(home.file("run"), fs::perms::owner_all);
    // The daemon started by the bus inherits this environment: everything stays in `home`,
    // and no display means no prompt can appear on a developer's desktop.
    test::ScopedEnv env;
    env.set("HOME", home.str())
        .set("XDG_DATA_HOME", home.file("data"))
        .set("XDG_CONFIG_HOME", home.file("config"))
        .set("XDG_CACHE_HOME", home.file("cache"))
        .set("XDG_RUNTIME_DIR", home.file("run"))
        .set("DISPLAY", std::nullopt)
        .set("WAYLAND_DISPLAY", std::nullopt)
        .set("DBUS_SESSION_BUS_ADDRESS", std::nullopt)
        .set("VELMARO_TEST_KEYRING_CHILD", "1");
    const std::string out = home.file("child.txt");
    const std::string cmd =
        "/usr/bin/dbus-run-session -- /bin/sh -c 'printf velmaro | /usr/bin/gnome-keyring-daemon "
        "--unlock --components=secrets >/dev/null && exec \"$0\" --gtest_filter=KeyringChild.*' '" +
        selfExe() + "' >'" + out + "' 2>&1";
    const int rc = std::system(cmd.c_str());
    const std::string log = readFile(out).value_or("");
    EXPECT_EQ(rc, 0) << log;
    EXPECT_NE(log.find("[  PASSED  ] 4 tests."), std::string::npos) << log;
    EXPECT_EQ(log.find("SKIPPED"), std::string::npos) << log;
}

} // namespace
} // namespace velmaro
