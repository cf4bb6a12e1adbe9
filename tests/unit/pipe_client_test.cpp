// The pipe client and the Engine over it, with a scripted connection.
#include <gtest/gtest.h>

#include "helper_fakes.h"
#include "pipe/pipe_client.h"
#include "pipe/pipe_messages.h"

namespace velmaro::test {
namespace {

// Dials a StringStream holding `reply` and remembers what the client wrote.
struct ScriptedDialer {
    // What the client will read; tests change it between calls on the same dialer.
    std::string reply;
    // When set, dialing fails before a stream exists, so written and deadline keep their earlier
    // values.
    std::optional<Error> dialError;
    // Counts failed attempts too, so zero proves that no connection was tried.
    int dials = 0;
    // Filled when the stream is destroyed, so it can be read once the client has dropped its
    // connection; the next connection overwrites it.
    std::string written;
    std::chrono::milliseconds busyWait{};
    PipeClock::time_point deadline{};
    // When set, reads fail with this error instead of giving the reply, while writes still go
    // through.
    std::optional<Error> readError;

    // The returned function captures this, so the ScriptedDialer must stay in place and outlive
    // the engine built on it. The tests declare it first, so it is destroyed last.
    PipeDialer dialer() {
        return [this](std::chrono::milliseconds wait) -> Result<std::unique_ptr<PipeStream>> {
            ++dials;
            busyWait = wait;
            if (dialError)
                return fail(*dialError);
            auto s = std::make_unique<RecordingStream>(*this);
            return std::unique_ptr<PipeStream>(std::move(s));
        };
    }

    class RecordingStream final : public PipeStream {
    public:
        explicit RecordingStream(ScriptedDialer& d) : d_(d), in_(d.reply) {}
        // The destructor body runs before in_ is destroyed, so its output can still be copied.
        ~RecordingStream() override { d_.written = in_.out; }
        void setDeadline(PipeClock::time_point t) override { d_.deadline = t; }
        Status writeAll(std::span<const char> b) override { return in_.writeAll(b); }
        Result<size_t> readSome(std::span<char> b) override {
            if (d_.readError)
                return fail(*d_.readError);
            return in_.readSome(b);
        }
        void abort() override {}

    private:
        ScriptedDialer& d_;
        StringStream in_;
    };
};

TunnelParams validParams() {
    // A set that passes the client's validation, so a test can change one field and know which
    // rule it breaks.
    return TunnelParams{.PrivateKey = "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=",
                        .Address = "10.66.0.2/32",
                        .DNS = "10.66.0.1",
                        .ServerPub = "BBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBA=",
                        .PSK = "CCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCA=",
                        .Endpoint = "198.18.0.1:51820",
                        .Allowed = "10.66.0.0/24",
                        .Keepalive = 25};
}

TEST(PipeClientTest, UnreachableHelperGivesTheFixedMessage) {
    ScriptedDialer d;
    // This system text must not come through: the engine replaces it with its fixed message.
    d.dialError = Error("No such file or directory");
    auto engine = pipeEngineWith(d.dialer());
    for (auto r :
         {engine->Down(), engine->Remove(), engine->Up(true), engine->Apply(validParams())})
        EXPECT_EQ(r.error().text, kMsgHelperUnreachable);
    // Stats has another result type than the four calls in the list above, so it is checked apart.
    EXPECT_EQ(engine->Stats().error().text, kMsgHelperUnreachable);
    EXPECT_EQ(d.busyWait, std::chrono::milliseconds(4000));
}

TEST(PipeClientTest, OneLineOutWithDeadlineAndTheReplyBack) {
    ScriptedDialer d;
    d.reply = "{\"ok\":true,\"version\":\"1.0.8\"}\n";
    // Clock readings before and after the call bracket the moment the 60-second deadline was
    // computed, so the check holds however slow the machine is.
    auto before = PipeClock::now();
    auto r = pipeCallWith(d.dialer(), "hello", std::nullopt, false);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->Version, "1.0.8");
    // Missing parameters and a false persist flag leave no member behind, and a newline ends the
    // request.
    EXPECT_EQ(d.written, "{\"cmd\":\"hello\"}\n");
    EXPECT_GE(d.deadline, before + std::chrono::seconds(60));
    EXPECT_LE(d.deadline, PipeClock::now() + std::chrono::seconds(60));
}

TEST(PipeClientTest, RequestsCarryOnlyTheirMembers) {
    ScriptedDialer d;
    d.reply = "{\"ok\":true}\n";
    auto engine = pipeEngineWith(d.dialer());
    ASSERT_TRUE(engine->Up(false));
    EXPECT_EQ(d.written, "{\"cmd\":\"up\"}\n");
    // The engine is reused, yet written holds just the latest request, because each call dials its
    // own connection.
    ASSERT_TRUE(engine->Up(true));
    EXPECT_EQ(d.written, "{\"cmd\":\"up\",\"persist\":true}\n");
    ASSERT_TRUE(engine->Down());
    EXPECT_EQ(d.written, "{\"cmd\":\"down\"}\n");
    ASSERT_TRUE(engine->Remove());
    EXPECT_EQ(d.written, "{\"cmd\":\"remove\"}\n");
    ASSERT_TRUE(engine->Apply(validParams()));
    // rfind from position 0 can match nowhere but at the start, which makes this a prefix check.
    EXPECT_EQ(d.written.rfind("{\"cmd\":\"apply\",\"params\":{\"private_key\":", 0), 0u);
}

TEST(PipeClientTest, ApplyValidatesBeforeConnecting) {
    ScriptedDialer d;
    auto p = validParams();
    p.Keepalive = 121;
    EXPECT_EQ(pipeEngineWith(d.dialer())->Apply(p).error().text, "keepalive invalide");
    // The refusal came from the client itself, so the bad parameters were not sent.
    EXPECT_EQ(d.dials, 0);
}

TEST(PipeClientTest, HelperRefusalsKeepTheirText) {
    ScriptedDialer d;
    d.reply = "{\"ok\":false,\"err\":\"aucune configuration enregistrée\"}\n";
    EXPECT_EQ(pipeEngineWith(d.dialer())->Up(false).error().text,
              "aucune configuration enregistrée");
    // A refusal without err is still a failure, with empty text, so callers must test the result
    // and not the message.
    d.reply = "{\"ok\":false}\n";
    auto r = pipeCallWith(d.dialer(), "up", std::nullopt, false);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text, "");
}

TEST(PipeClientTest, RefusalComesWithTheReply) {
    ScriptedDialer d;
    d.reply = "{\"ok\":false,\"err\":\"commande inconnue\",\"version\":\"1.0.8\"}\n";
    auto r = pipeCallWith(d.dialer(), "hello", std::nullopt, false);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text, "commande inconnue");
    // The decoded reply stays available after a refusal, so a caller can still learn the helper's
    // version.
    EXPECT_FALSE(r.reply.OK);
    EXPECT_EQ(r.reply.Err, "commande inconnue");
    EXPECT_EQ(r.reply.Version, "1.0.8");
    // The scripted reply is still set, but dialing fails first, so the result must hold an empty
    // record.
    d.dialError = Error("absent");
    EXPECT_EQ(pipeCallWith(d.dialer(), "hello", std::nullopt, false).reply, HelperResp{})
        << "no reply when none was read";
}

TEST(PipeClientTest, StatsZeroWithoutStatsOrOnError) {
    ScriptedDialer d;
    auto engine = pipeEngineWith(d.dialer());
    // A reply without stats reads as all zeros, whereas the refusal further down gives an error.
    d.reply = "{\"ok\":true}\n";
    EXPECT_EQ(*engine->Stats(), EngineStats{});
    d.reply = R"({"ok":true,"stats":{"up":true,"starting":false,"rx":5,"tx":6,"last_handshake":7}})"
              "\n";
    // In order: up, starting, rx, tx, last_handshake. Three different numbers would reveal swapped
    // members.
    EXPECT_EQ(*engine->Stats(), (EngineStats{true, false, 5, 6, 7}));
    d.reply = "{\"ok\":false,\"err\":\"x\"}\n";
    EXPECT_FALSE(engine->Stats());
}

TEST(PipeClientTest, BrokenRepliesAreErrors) {
    ScriptedDialer d;
    // Three failures: end of input before any byte, a value cut short, and a line that is not
    // JSON.
    for (const char* reply : {"", "{\"ok\":tr", "not json\n"}) {
        d.reply = reply;
        EXPECT_FALSE(pipeCallWith(d.dialer(), "hello", std::nullopt, false)) << reply;
    }
    d.reply = "{\"ok\":true}\n";
    // A valid reply is waiting, but the read error wins and keeps its own text.
    d.readError = Error("Connection timed out");
    EXPECT_EQ(pipeCallWith(d.dialer(), "hello", std::nullopt, false).error().text,
              "Connection timed out");
}

} // namespace
} // namespace velmaro::test
