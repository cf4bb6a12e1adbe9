// Settings and device secret files through a Store on a private directory, in both editions.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <thread>

#include "app/app.h"
#include "app_test_access.h"
#include "core/files.h"
#include "fake_engine.h"
#include "scoped_env.h"
#include "store/secret_codec.h"
#include "store/settings_codec.h"
#include "store/store.h"
#include "test_util.h"

namespace velmaro {
namespace {

// A private directory, and no session bus: these tests never reach a real keyring.
class StoreTest : public ::testing::Test {
protected:
    StoreTest() { env.set("DBUS_SESSION_BUS_ADDRESS", std::nullopt); }

    std::string read(const std::string& name) {
        return readFile(dir.file(name)).value_or("<missing>");
    }
    void put(const std::string& name, std::string_view bytes) {
        ASSERT_TRUE(writeFile(dir.file(name), bytes, 0600));
    }
    bool exists(const std::string& name) { return std::filesystem::exists(dir.file(name)); }

    test::TempDir dir;
    test::ScopedEnv env;
    Store st{dir.str()};
};

Secret sampleSecret() {
    Secret s;
    s.Token = "tok-4f1c";
    s.Name = "PC de Léa";
    s.Params = TunnelParams{.PrivateKey = "yAnz5TF+lXXJte14tji3zlMNq+hd2rYUIgJBgB3fBmk=",
                            .Address = "10.66.0.7/32",
                            .DNS = "10.66.0.1",
                            .ServerPub = "HIgo9xNzJMWLKASShiTqIybxZ0U3wGLiUeJ1PKf8ykw=",
                            .PSK = "FpCyhws9cxwWoV4xELtfJvjJN+zQVRPISllRWgeopVE=",
                            .Endpoint = "fr1.velmaro-vpn.fr:51820",
                            .Allowed = "0.0.0.0/0, ::/0",
                            .Keepalive = 25};
    return s;
}

TEST(UserDataDir, VelmaroDataIsUsedExactlyAsGiven) {
    for (const char* given : {"relative/dir", "./x", "/abs/with space/"}) {
        test::ScopedEnv env;
        env.set("VELMARO_DATA", given);
        EXPECT_EQ(userDataDir(), given);
    }
}

TEST_F(StoreTest, PathJoinsWithThePlatformSeparator) {
    EXPECT_EQ(st.path("settings.json"), dir.str() + pathSeparator() + "settings.json");
}

TEST_F(StoreTest, NewStoreCreatesTheDirectoryAndItsParents) {
    const std::string nested = dir.file("a") + pathSeparator() + "b";
    env.set("VELMARO_DATA", nested);
    auto s = newStore();
    EXPECT_EQ(s->dir(), nested);
    EXPECT_TRUE(std::filesystem::is_directory(nested));
}

// ---- settings ----

TEST_F(StoreTest, DefaultsAreSavedAsTheSevenLineLayout) {
    ASSERT_TRUE(st.SaveSettings(Settings{}));
    EXPECT_EQ(read("settings.json"), "{\n"
                                     "  \"start_with_windows\": false,\n"
                                     "  \"auto_connect\": false,\n"
                                     "  \"stay_connected\": false,\n"
                                     "  \"was_connected\": false,\n"
                                     "  \"theme\": \"auto\"\n"
                                     "}");
}

TEST_F(StoreTest, SettingsRoundTripAndOverwriteALongerFile) {
    put("settings.json", std::string(4096, ' ') + "{}");
    const Settings s{.StartWithWindows = true,
                     .AutoConnect = false,
                     .StayConnected = true,
                     .WasConnected = true,
                     .Theme = "dark"};
    ASSERT_TRUE(st.SaveSettings(s));
    EXPECT_EQ(st.LoadSettings(), s);
    EXPECT_EQ(read("settings.json"), encodeSettings(s)); // truncated, nothing left over
    EXPECT_FALSE(exists("settings.json.tmp"));
}

TEST_F(StoreTest, MissingSettingsGiveTheDefaults) {
    EXPECT_EQ(st.LoadSettings(), Settings{});
}

TEST_F(StoreTest, SettingsDecodingIsLenient) {
    struct Case {
        const char* what;
        std::string file;
        Settings want;
    };
    const std::vector<Case> cases = {
        {"only auto_connect", R"({"auto_connect": true})", {.AutoConnect = true}},
        {"theme of the wrong type is skipped, the others taken",
         R"({"theme": 3, "stay_connected": true, "was_connected": true})",
         {.StayConnected = true, .WasConnected = true}},
        {"a flag of the wrong type is skipped",
         R"({"start_with_windows": "yes", "theme": "light"})",
         {.Theme = "light"}},
        {"null keeps the default", R"({"auto_connect": null})", {}},
        {"truncated JSON gives exactly the defaults", R"({"auto_connect": true, "theme": "da)", {}},
        {"not an object", R"([true, "dark"])", {}},
        {"empty file", "", {}},
        {"unknown keys are ignored",
         R"({"colour": "red", "auto_connect": true})",
         {.AutoConnect = true}},
        {"no value is checked: an empty theme stays empty", R"({"theme": ""})", {.Theme = ""}},
        {"any theme text is taken", R"({"theme": "néon"})", {.Theme = "néon"}},
        {"the last duplicate wins", R"({"auto_connect": true, "auto_connect": false})", {}},
    };
    for (const auto& c : cases) {
        put("settings.json", c.file);
        EXPECT_EQ(st.LoadSettings(), c.want) << c.what;
    }
}

TEST_F(StoreTest, SavingIntoAMissingDirectoryFails) {
    Store gone(dir.file("missing"));
    EXPECT_FALSE(gone.SaveSettings(Settings{}));
    EXPECT_FALSE(gone.SaveSecret(sampleSecret()));
    EXPECT_EQ(gone.LoadSettings(), Settings{});
}

// ---- the secret's plaintext ----

TEST(SecretCodec, CompactLayoutWithEveryKeyInOrder) {
    EXPECT_EQ(
        encodeSecret(sampleSecret()),
        R"({"token":"tok-4f1c","name":"PC de Léa","params":{)"
        R"("private_key":"yAnz5TF+lXXJte14tji3zlMNq+hd2rYUIgJBgB3fBmk=","address":"10.66.0.7/32",)"
        R"("dns":"10.66.0.1","server_pub":"HIgo9xNzJMWLKASShiTqIybxZ0U3wGLiUeJ1PKf8ykw=",)"
        R"("psk":"FpCyhws9cxwWoV4xELtfJvjJN+zQVRPISllRWgeopVE=","endpoint":"fr1.velmaro-vpn.fr:51820",)"
        R"("allowed":"0.0.0.0/0, ::/0","keepalive":25}})");
    EXPECT_EQ(encodeSecret(Secret{}),
              R"({"token":"","name":"","params":{"private_key":"","address":"","dns":"",)"
              R"("server_pub":"","psk":"","endpoint":"","allowed":"","keepalive":0}})");
}

TEST(SecretCodec, DecodesWhatItEncodes) {
    auto back = decodeSecret(encodeSecret(sampleSecret()));
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, sampleSecret());
}

TEST(SecretCodec, DecodingRules) {
    struct Case {
        const char* what;
        std::string plain;
        bool ok;
        Secret want = {};
    };
    Secret tokenOnly;
    tokenOnly.Token = "t";
    Secret withKeepalive;
    withKeepalive.Params.Keepalive = 25;
    const std::vector<Case> cases = {
        {"absent keys stay empty", R"({"token":"t"})", true, tokenOnly},
        {"null members stay empty", R"({"token":"t","name":null,"params":null})", true, tokenOnly},
        {"unknown keys are ignored", R"({"token":"t","extra":[1,2]})", true, tokenOnly},
        {"whitespace is accepted", " {\n \"params\" : { \"keepalive\" : 25 } } ", true,
         withKeepalive},
        {"not JSON", R"({"token":"t")", false},
        {"empty", "", false},
        {"not an object", R"(["t"])", false},
        {"null", "null", false},
        {"token of the wrong type", R"({"token":7})", false},
        {"name of the wrong type", R"({"name":true})", false},
        {"params of the wrong type", R"({"params":"x"})", false},
        {"a tunnel member of the wrong type", R"({"params":{"dns":1}})", false},
        {"a fractional keepalive", R"({"params":{"keepalive":25.5}})", false},
        {"a keepalive beyond 64 bits", R"({"params":{"keepalive":18446744073709551615}})", false},
    };
    for (const auto& c : cases) {
        auto r = decodeSecret(c.plain);
        ASSERT_EQ(r.has_value(), c.ok) << c.what;
        if (c.ok) {
            EXPECT_EQ(*r, c.want) << c.what;
        }
    }
}

TEST(SecretCodec, ErrorsNeverQuoteTheInput) {
    const std::string key = sampleSecret().Params.PrivateKey;
    for (std::string plain :
         {R"({"token":")" + key, R"({"params":{"private_key":")" + key + R"(","psk":1}})",
          R"({"token":[")" + key + R"("]})"}) {
        auto r = decodeSecret(plain);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().text.find(key), std::string::npos) << r.error().text;
    }
}

// ---- the protected secret file ----

TEST_F(StoreTest, SecretRoundTripWithoutPlaintextOnDisk) {
    ASSERT_TRUE(st.SaveSecret(sampleSecret()));
    auto back = st.LoadSecret();
    ASSERT_TRUE(back) << back.error().text;
    EXPECT_EQ(*back, sampleSecret());
    EXPECT_FALSE(exists("device.bin.tmp"));
    for (const auto& entry : std::filesystem::directory_iterator(dir.str())) {
        std::string bytes = readFile(entry.path().string()).value_or("");
        for (const std::string& clear :
             {sampleSecret().Params.PrivateKey, sampleSecret().Token, std::string("private_key")})
            EXPECT_EQ(bytes.find(clear), std::string::npos) << entry.path() << " holds " << clear;
    }
}

TEST_F(StoreTest, SavingReplacesThePreviousSecret) {
    ASSERT_TRUE(st.SaveSecret(sampleSecret()));
    Secret next = sampleSecret();
    next.Params.Address = "10.66.0.9/32";
    ASSERT_TRUE(st.SaveSecret(next));
    EXPECT_EQ(st.LoadSecret().value_or(Secret{}), next);
}

TEST_F(StoreTest, EmptySecretFileFailsWithVide) {
    put("device.bin", "");
    auto r = st.LoadSecret();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text, "vide");
    EXPECT_TRUE(exists("device.bin"));
}

TEST_F(StoreTest, MissingSecretFailsAsNotFound) {
    auto r = st.LoadSecret();
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().notFound);
}

TEST_F(StoreTest, DamagedSecretFilesFailAndStayInPlace) {
    ASSERT_TRUE(st.SaveSecret(sampleSecret()));
    const std::string good = read("device.bin");
    std::string flipped = good;
    flipped[flipped.size() / 2] ^= 0x01;
    const std::vector<std::pair<const char*, std::string>> cases = {
        {"truncated", good.substr(0, good.size() - 7)},
        {"cut to its first bytes", good.substr(0, 12)},
        {"one bit flipped", flipped},
        {"foreign bytes", std::string(200, '\x5a')},
        {"plain JSON", encodeSecret(sampleSecret())},
    };
    for (const auto& [what, bytes] : cases) {
        put("device.bin", bytes);
        EXPECT_FALSE(st.LoadSecret()) << what;
        EXPECT_EQ(read("device.bin"), bytes) << what << ": the file must stay as it was";
    }
}

TEST_F(StoreTest, LeftoverTemporaryFileIsOverwritten) {
    put("device.bin.tmp", std::string(5000, 'x'));
    ASSERT_TRUE(st.SaveSecret(sampleSecret()));
    EXPECT_FALSE(exists("device.bin.tmp"));
    EXPECT_EQ(st.LoadSecret().value_or(Secret{}), sampleSecret());
}

TEST_F(StoreTest, FailedWriteKeepsThePreviousSecret) {
    ASSERT_TRUE(st.SaveSecret(sampleSecret()));
    const std::string before = read("device.bin");
    std::filesystem::create_directory(dir.file("device.bin.tmp")); // cannot be written as a file
    Secret next = sampleSecret();
    next.Token = "other";
    EXPECT_FALSE(st.SaveSecret(next));
    EXPECT_EQ(read("device.bin"), before);
    EXPECT_EQ(st.LoadSecret().value_or(Secret{}), sampleSecret());
}

TEST_F(StoreTest, DeleteSecretRemovesOnlyTheSecretFile) {
    st.DeleteSecret(); // nothing to delete: no effect, no report
    ASSERT_TRUE(st.SaveSecret(sampleSecret()));
    put("device.bin.tmp", "left over");
    st.DeleteSecret();
    EXPECT_FALSE(exists("device.bin"));
    EXPECT_EQ(read("device.bin.tmp"), "left over");
    EXPECT_FALSE(st.LoadSecret());
}

// Every operation holds the mutex for its whole length: concurrent saves never mix their
// temporary files and every load sees one whole secret.
TEST_F(StoreTest, ConcurrentOperationsAreSerialised) {
    ASSERT_TRUE(st.SaveSecret(sampleSecret()));
    std::atomic<int> bad = 0;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            Secret mine = sampleSecret();
            mine.Token = "tok-" + std::to_string(t);
            for (int i = 0; i < 15; ++i) {
                if (!st.SaveSecret(mine))
                    ++bad;
                auto got = st.LoadSecret();
                if (!got || got->Params != mine.Params || !got->Token.starts_with("tok-"))
                    ++bad;
                (void)st.SaveSettings(Settings{.AutoConnect = (i % 2) == 0});
                if (st.LoadSettings().Theme != "auto")
                    ++bad;
            }
        });
    for (auto& th : threads)
        th.join();
    EXPECT_EQ(bad.load(), 0);
}

// ---- building the App on these files ----

std::shared_ptr<App> appOn(const std::string& dir) {
    auto app = newApp(std::make_shared<test::FakeEngine>(), std::make_shared<Store>(dir), {});
    inside(app).listOtherTunnels = nullptr;
    return app;
}

TEST_F(StoreTest, AppStartsPairedFromAGoodSecret) {
    ASSERT_TRUE(st.SaveSecret(sampleSecret()));
    ASSERT_TRUE(st.SaveSettings(Settings{.StayConnected = true, .Theme = "light"}));
    auto app = appOn(dir.str());
    auto s = app->State();
    EXPECT_TRUE(s["paired"].get<bool>());
    EXPECT_EQ(s["device"], nlohmann::json({{"name", "PC de Léa"},
                                           {"ip", "10.66.0.7"},
                                           {"server", "fr1.velmaro-vpn.fr"},
                                           {"dns", "10.66.0.1"}}));
    EXPECT_EQ(s["settings"]["theme"], "light");
    EXPECT_EQ(s.dump().find(sampleSecret().Params.PrivateKey), std::string::npos);
    EXPECT_EQ(s.dump().find(sampleSecret().Params.PSK), std::string::npos);
}

TEST_F(StoreTest, AppStartsUnpairedFromADamagedSecretAndLeavesIt) {
    ASSERT_TRUE(st.SaveSecret(sampleSecret()));
    const std::string good = read("device.bin");
    for (const std::string& bytes :
         {std::string(), good.substr(0, good.size() / 2), std::string("not a blob at all")}) {
        put("device.bin", bytes);
        auto app = appOn(dir.str());
        EXPECT_FALSE(app->State()["paired"].get<bool>()) << bytes.size();
        EXPECT_EQ(read("device.bin"), bytes);
    }
}

} // namespace
} // namespace velmaro
