// The Windows leak block over a recording stand-in of the filtering engine (Wine has none),
// the conversion of the filter table into the engine's records, and the real engine's refusal
// under Wine.
#include <gtest/gtest.h>

#include <windows.h>

#include <sddl.h>

#include <algorithm>
#include <cstring>
#include <set>

#include "core/files.h"
#include "core/wide_windows.h"
#include "helper_test_windows.h"
#include "test_util.h"
#include "tunnel/leak_block_windows.h"
#include "tunnel/wfp_filter_windows.h"
#include "tunnel/wfp_record.h"

namespace velmaro::test {
namespace {

// What the engine holds: the objects of committed transactions.
struct EngineState {
    // Keys in the text form of guidText, the same form as in the record, so the two sets can be
    // compared directly.
    std::set<std::string> filters;
    bool provider = false, sublayer = false;
    // Lets a test compare the whole state before and after a failed change in one step.
    bool operator==(const EngineState&) const = default;
};

// The engine as the stand-in sessions share it, with the faults a test asks for.
struct FakeEngine {
    // Lives outside the sessions, so it outlasts them and the blockers, as the system's engine
    // would.
    EngineState committed;
    std::vector<std::string> calls; // without keys: they are random
    // A deletion is noted before its fault is checked and an addition after, so deleted also holds
    // attempts that failed. Neither list is rolled back on abort.
    std::vector<std::string> added, deleted;
    int failAddAt = 0; // the n-th addFilter of a transaction fails (1-based); 0: none
    // failOpen strikes before a session exists, failDelete affects filters but not the sublayer or
    // provider, and failCommit leaves committed unchanged.
    bool failOpen = false, failDelete = false, failCommit = false;
    // Runs inside commit before the new state takes effect, so a test can look at the record on
    // disk at that very moment.
    std::function<void()> atCommit;
    // Sessions now alive. Zero after an operation shows that the blocker closed what it opened.
    int open = 0;
};

std::string layerName(const GUID& g) {
    if (IsEqualGUID(g, kWfpLayerConnectV4))
        return "connect-v4";
    if (IsEqualGUID(g, kWfpLayerConnectV6))
        return "connect-v6";
    if (IsEqualGUID(g, kWfpLayerRecvAcceptV4))
        return "accept-v4";
    if (IsEqualGUID(g, kWfpLayerRecvAcceptV6))
        return "accept-v6";
    // An unknown layer gives a text that matches no expected call, so the comparison of the call
    // lists fails visibly.
    return "?";
}
std::string layerName(WfpLayer l) {
    // Indexed by the enumerator's value, so this order must follow the declaration order of
    // WfpLayer.
    const GUID* keys[] = {&kWfpLayerConnectV4, &kWfpLayerConnectV6, &kWfpLayerRecvAcceptV4,
                          &kWfpLayerRecvAcceptV6};
    return layerName(*keys[static_cast<int>(l)]);
}

// One session of the engine. begin copies the committed state to pending_, additions and deletions
// change that copy, and commit puts it back in one assignment. A session that aborts or ends early
// therefore leaves the shared state as it was. Calls are logged even when they are made to fail.
class RecordingEngine final : public WfpEngine {
public:
    explicit RecordingEngine(FakeEngine& f) : f_(f) {
        ++f_.open;
        f_.calls.push_back("open");
    }
    // A session that ends takes its unfinished transaction with it.
    ~RecordingEngine() override {
        --f_.open;
        f_.calls.push_back("close");
    }

    Status begin() override {
        f_.calls.push_back("begin");
        // Starting from the committed state lets a deletion find objects made by earlier sessions.
        pending_ = f_.committed;
        adds_ = 0;
        return {};
    }
    Status commit() override {
        f_.calls.push_back("commit");
        // The hook comes before the fault and before the assignment, so it sees the old state in
        // both the good and the failing case.
        if (f_.atCommit)
            f_.atCommit();
        if (f_.failCommit)
            return fail(std::string("pare-feu : validation : refusé"));
        f_.committed = pending_;
        return {};
    }
    // Nothing has to be undone: the changes are in pending_, which the next begin overwrites.
    void abort() override { f_.calls.push_back("abort"); }
    Status addProvider(const FWPM_PROVIDER0& p) override {
        f_.calls.push_back(std::string("addProvider") +
                           (p.flags & kWfpProviderPersistent ? " persistent" : ""));
        // The key is checked here because the call log leaves keys out.
        EXPECT_TRUE(IsEqualGUID(p.providerKey, kVelmaroWfpProvider));
        pending_.provider = true;
        return {};
    }
    Status addSublayer(const FWPM_SUBLAYER0& s) override {
        f_.calls.push_back(std::string("addSublayer") +
                           (s.flags & kWfpSublayerPersistent ? " persistent" : ""));
        EXPECT_TRUE(IsEqualGUID(s.subLayerKey, kVelmaroWfpSublayer));
        EXPECT_TRUE(s.providerKey && IsEqualGUID(*s.providerKey, kVelmaroWfpProvider));
        pending_.sublayer = true;
        return {};
    }
    Status addFilter(const FWPM_FILTER0& f) override {
        f_.calls.push_back("addFilter " + layerName(f.layerKey) +
                           (f.flags & kWfpFilterPersistent ? " persistent" : ""));
        EXPECT_TRUE(IsEqualGUID(f.subLayerKey, kVelmaroWfpSublayer));
        // The count rises before the comparison, so with failAddAt at 3 two filters enter pending_
        // and the third is refused. It is at least 1 here, so a failAddAt of 0 does not match.
        if (++adds_ == f_.failAddAt)
            return fail(std::string("pare-feu : ajout de filtre : refusé"));
        f_.added.push_back(guidText(f.filterKey));
        pending_.filters.insert(guidText(f.filterKey));
        return {};
    }
    Status deleteFilter(const GUID& key) override {
        f_.calls.push_back("deleteFilter");
        f_.deleted.push_back(guidText(key));
        if (f_.failDelete)
            return fail(std::string("pare-feu : retrait de filtre : refusé"));
        // Erasing from a set returns the number of removed keys: 1 if the filter was there, 0 if
        // not, which becomes a not-found error.
        return erase(pending_.filters.erase(guidText(key)) == 1);
    }
    Status deleteSublayer(const GUID& key) override {
        f_.calls.push_back("deleteSublayer");
        EXPECT_TRUE(IsEqualGUID(key, kVelmaroWfpSublayer));
        // The exchange clears the flag and hands back its old value, so a second deletion reports
        // that nothing was found.
        return erase(std::exchange(pending_.sublayer, false));
    }
    Status deleteProvider(const GUID& key) override {
        f_.calls.push_back("deleteProvider");
        EXPECT_TRUE(IsEqualGUID(key, kVelmaroWfpProvider));
        return erase(std::exchange(pending_.provider, false));
    }

private:
    // notFound tells a missing object from a refused deletion. A lift after an interrupted replace
    // depends on this difference, since one of the two recorded sets is not in the engine.
    static Status erase(bool found) {
        if (found)
            return {};
        Error e("pare-feu : introuvable");
        e.notFound = true;
        return fail(e);
    }

    // A reference, so the FakeEngine must outlive its sessions.
    FakeEngine& f_;
    EngineState pending_;
    int adds_ = 0;
};

// Each call of the opener gives a new session on the same engine, captured by reference. With
// failOpen set it returns before a session is constructed, so not even "open" is logged.
WfpEngineOpener openerOf(FakeEngine& f) {
    return [&f]() -> Result<std::unique_ptr<WfpEngine>> {
        if (f.failOpen)
            return fail(std::string("pare-feu : ouverture du moteur de filtrage : refusé"));
        return std::make_unique<RecordingEngine>(f);
    };
}

// IPv4 alone, with persist left at its default; planB builds on it.
LeakBlockPlan planA() {
    return LeakBlockPlan{.device = "velmarovpn",
                         .endpointHost = "vpn.example",
                         .endpoints = {"192.0.2.7:51820"},
                         .dns4 = {"10.77.0.1"},
                         .addresses4 = {"10.77.0.2"}};
}
// Another endpoint, an added IPv6 side and persist make this plan unequal to planA, so current()
// can tell which of them is in force.
LeakBlockPlan planB() {
    auto p = planA();
    p.endpoints = {"192.0.2.8:51820"};
    p.dns6 = {"fd00::1"};
    p.addresses6 = {"fd00::2"};
    p.persist = true;
    return p;
}

// The expected number comes from the filter table itself, so these tests check how filters are
// installed and not which ones the table holds.
size_t filterCount(const LeakBlockPlan& p) {
    return wfpFiltersFor(p)->size();
}

// gtest builds a new fixture for each test, so every test starts with an empty directory and an
// empty engine.
class LeakBlockWindows : public ::testing::Test {
protected:
    std::string path() const { return dir.file("leak-block.json"); }
    // Returns a new blocker at each call. What carries over between two calls is the engine and
    // the record file, so a test that applies with one and lifts with another also covers a
    // restart.
    std::shared_ptr<LeakBlocker> blocker() { return wfpLeakBlocker(openerOf(engine), path()); }
    std::optional<std::string> record() const {
        // A file that cannot be read gives nullopt, the same as one that does not exist.
        auto t = readFile(path());
        return t ? std::optional<std::string>(*t) : std::nullopt;
    }
    // A missing record, an unreadable one and one without engine objects all give an empty set.
    // Comparing with a set known to have members therefore also proves that the record is there
    // and readable.
    std::set<std::string> recordedFilters() const {
        auto t = record();
        if (!t)
            return {};
        auto w = wfpRecordOf(*t);
        if (!w || !*w)
            return {};
        return {(*w)->filters.begin(), (*w)->filters.end()};
    }
    // Calls of one kind, in order, e.g. the filter additions.
    std::vector<std::string> callsStarting(const std::string& prefix) const {
        std::vector<std::string> out;
        for (const auto& c : engine.calls)
            if (c.starts_with(prefix))
                out.push_back(c);
        return out;
    }

    TempDir dir;
    FakeEngine engine;
};

TEST_F(LeakBlockWindows, AFirstApplyAddsProviderSublayerAndFiltersInOneTransaction) {
    ASSERT_TRUE(blocker()->apply(planA()));
    const size_t n = filterCount(planA());
    // The complete call log is compared, so an extra call, a second transaction or a missing
    // persistent flag fails the test.
    std::vector<std::string> want = {"open", "begin", "addProvider persistent",
                                     "addSublayer persistent"};
    // Held in a variable so that the list outlives the loop over it.
    const auto filters = wfpFiltersFor(planA());
    for (const auto& f : *filters)
        want.push_back("addFilter " + layerName(f.layer) + " persistent");
    want.insert(want.end(), {"commit", "close"});
    EXPECT_EQ(engine.calls, want);
    EXPECT_EQ(engine.committed.filters.size(), n);
    EXPECT_TRUE(engine.committed.provider && engine.committed.sublayer);
    EXPECT_EQ(recordedFilters(), engine.committed.filters);
    // Asked of a new blocker, so the plan has to come from the record and not from memory.
    EXPECT_EQ(blocker()->current(), planA());
    EXPECT_EQ(engine.open, 0);
}

TEST_F(LeakBlockWindows, TheRecordNamesTheNewFiltersBeforeTheyAreMade) {
    ASSERT_TRUE(blocker()->apply(planA()));
    const auto first = engine.committed.filters;
    std::set<std::string> atCommit;
    // Set after the first apply, so it captures the record during the replacement alone.
    engine.atCommit = [&] { atCommit = recordedFilters(); };
    ASSERT_TRUE(blocker()->apply(planB()));
    // Both sets while the change is under way; only the new one once it is made.
    std::set<std::string> both = first;
    // The second apply has returned by now, so the committed filters are those of planB.
    both.insert(engine.committed.filters.begin(), engine.committed.filters.end());
    EXPECT_EQ(atCommit, both);
    EXPECT_EQ(recordedFilters(), engine.committed.filters);
}

TEST_F(LeakBlockWindows, AReplaceDeletesTheOldSetAndAddsTheNewOneInOneTransaction) {
    ASSERT_TRUE(blocker()->apply(planA()));
    const auto first = engine.committed.filters;
    // Drops the log of the first apply, so that what follows describes the replacement alone.
    engine.calls.clear();
    engine.deleted.clear();
    ASSERT_TRUE(blocker()->apply(planB()));

    // Runs of the same call are folded into one and the details cut off: "addFilter connect-v4
    // persistent" becomes "addFilter". The expected list has no addProvider or addSublayer,
    // because both stay in place from the first apply.
    std::vector<std::string> kinds;
    for (const auto& c : engine.calls)
        if (kinds.empty() || kinds.back() != c.substr(0, c.find(' ')))
            kinds.push_back(c.substr(0, c.find(' ')));
    EXPECT_EQ(kinds, (std::vector<std::string>{"open", "begin", "deleteFilter", "addFilter",
                                               "commit", "close"}));
    EXPECT_EQ(std::set<std::string>(engine.deleted.begin(), engine.deleted.end()), first);
    EXPECT_EQ(callsStarting("addFilter").size(), filterCount(planB()));
    EXPECT_EQ(engine.committed.filters.size(), filterCount(planB()));
    // Filters get new keys even where both plans need the same rule, so no old key may survive.
    for (const auto& k : first)
        EXPECT_FALSE(engine.committed.filters.contains(k));
    EXPECT_EQ(recordedFilters(), engine.committed.filters);
    EXPECT_EQ(blocker()->current(), planB());
}

TEST_F(LeakBlockWindows, AFailingChangeAbortsAndLeavesTheOldSetAndTheOldRecord) {
    struct Case {
        const char* what;
        // A plain function pointer is enough, since the lambdas below capture nothing.
        void (*fault)(FakeEngine&);
        const char* want;
    };
    const std::vector<Case> cases = {
        {"the third filter is refused", [](FakeEngine& e) { e.failAddAt = 3; },
         "pare-feu : ajout de filtre : refusé"},
        {"an old filter cannot be deleted", [](FakeEngine& e) { e.failDelete = true; },
         "pare-feu : retrait de filtre : refusé"},
        {"the commit is refused", [](FakeEngine& e) { e.failCommit = true; },
         "pare-feu : validation : refusé"},
        {"no engine", [](FakeEngine& e) { e.failOpen = true; },
         "pare-feu : ouverture du moteur de filtrage : refusé"},
    };
    for (const auto& c : cases) {
        // Each case has its own directory and engine, so a fault set for one does not reach the
        // next.
        TempDir d;
        FakeEngine e;
        auto b = wfpLeakBlocker(openerOf(e), d.file("leak-block.json"));
        ASSERT_TRUE(b->apply(planA()));
        // Taken after a successful apply and before the fault is set, so it is the state that the
        // failed replacement has to leave.
        const EngineState before = e.committed;
        const std::string recordBefore = *readFile(d.file("leak-block.json"));
        c.fault(e);
        e.calls.clear();
        auto r = b->apply(planB());
        ASSERT_FALSE(r) << c.what;
        // The engine's message must reach the caller unchanged.
        EXPECT_EQ(r.error().text, c.want) << c.what;
        EXPECT_EQ(e.committed, before) << c.what;
        EXPECT_EQ(*readFile(d.file("leak-block.json")), recordBefore) << c.what;
        // If opening fails the log is empty, and the element before the last would not exist.
        if (!e.failOpen) {
            // The destructor logs "close" last, so the abort stands just before it.
            EXPECT_EQ(e.calls.end()[-2], "abort") << c.what;
        }
        EXPECT_EQ(e.open, 0) << c.what;
    }
}

TEST_F(LeakBlockWindows, AFailingFirstApplyLeavesNoRecord) {
    engine.failAddAt = 1;
    ASSERT_FALSE(blocker()->apply(planA()));
    EXPECT_FALSE(record());
    // Equal to an empty state: the provider and sublayer added before the refused filter must be
    // gone as well.
    EXPECT_EQ(engine.committed, EngineState{});
    EXPECT_FALSE(blocker()->current());
}

TEST_F(LeakBlockWindows, LiftAfterACrashDeletesExactlyTheRecordedObjects) {
    ASSERT_TRUE(blocker()->apply(planA()));
    const auto recorded = recordedFilters();
    engine.calls.clear();
    // A new blocker, as after a restart of the helper: it knows only the record.
    ASSERT_TRUE(blocker()->lift());
    EXPECT_EQ(std::set<std::string>(engine.deleted.begin(), engine.deleted.end()), recorded);
    // The set above hides repeats, so the count shows that no filter was deleted twice.
    EXPECT_EQ(engine.deleted.size(), recorded.size());
    EXPECT_EQ(callsStarting("delete").back(), "deleteProvider");
    // Filters and sublayer refer to the provider, so it goes last, with just the commit and the
    // close after it.
    EXPECT_EQ(engine.calls.end()[-3], "deleteProvider");
    EXPECT_EQ(engine.calls.end()[-2], "commit");
    EXPECT_EQ(engine.committed, EngineState{});
    EXPECT_FALSE(record());
    EXPECT_FALSE(blocker()->current());
}

TEST_F(LeakBlockWindows, LiftAfterACrashInTheMiddleOfAReplaceTakesWhicheverSetIsInPlace) {
    ASSERT_TRUE(blocker()->apply(planA()));
    const EngineState old = engine.committed;
    std::string during;
    // Keeps the record as it stands inside the commit, when it names the filters of both plans.
    engine.atCommit = [&] { during = *record(); };
    ASSERT_TRUE(blocker()->apply(planB()));
    // The helper died before the commit: the engine dropped the transaction, the record on
    // disk is the one written before it.
    engine.committed = old;
    // The lift commits as well, so the hook is removed first.
    engine.atCommit = nullptr;
    ASSERT_TRUE(writeFile(path(), during));
    // The replacement already deleted planA's filters, and those entries would spoil the count
    // below.
    engine.deleted.clear();
    ASSERT_TRUE(blocker()->lift());
    EXPECT_EQ(engine.committed, EngineState{});
    // Deletion is tried for both sets. planB's filters are not in the engine and answer not found,
    // which the lift must accept and carry on.
    EXPECT_EQ(engine.deleted.size(), filterCount(planA()) + filterCount(planB()));
    EXPECT_FALSE(record());
}

TEST_F(LeakBlockWindows, LiftWithoutARecordTouchesNothing) {
    EXPECT_TRUE(blocker()->lift());
    // Not even a session is opened, so lifting without a record does not need a working engine.
    EXPECT_TRUE(engine.calls.empty());
    // A record of the plan alone: nothing of the engine to take away.
    ASSERT_TRUE(writeFile(path(), leakBlockToJson(planA())));
    EXPECT_TRUE(blocker()->lift());
    EXPECT_TRUE(engine.calls.empty());
    // The record is removed all the same, although there was nothing to delete in the engine.
    EXPECT_FALSE(record());
}

TEST_F(LeakBlockWindows, AFailedLiftAbortsAndKeepsTheRecord) {
    ASSERT_TRUE(blocker()->apply(planA()));
    const EngineState before = engine.committed;
    engine.failDelete = true;
    auto r = blocker()->lift();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text, "pare-feu : retrait de filtre : refusé");
    EXPECT_EQ(engine.committed, before);
    EXPECT_EQ(engine.calls.end()[-2], "abort");
    // The record still names all the filters in place, so a later lift can find them.
    EXPECT_EQ(recordedFilters(), before.filters);

    // An unreadable record is never taken for an empty one.
    ASSERT_TRUE(writeFile(path(), "{\"wfp\": 1}"));
    // With the fault cleared, the two refusals below can come from the record alone.
    engine.failDelete = false;
    EXPECT_FALSE(blocker()->lift());
    EXPECT_FALSE(blocker()->apply(planA()));
    EXPECT_EQ(engine.committed, before);
}

TEST(WfpGuid, TextRoundTrip) {
    EXPECT_EQ(guidText(kWfpLayerRecvAcceptV4), "e1cd9fe7-f4b5-4273-96c0-592e487b8650");
    auto g = guidFromText("e1cd9fe7-f4b5-4273-96c0-592e487b8650");
    ASSERT_TRUE(g);
    EXPECT_TRUE(IsEqualGUID(*g, kWfpLayerRecvAcceptV4));
    // One digit short in the last group.
    EXPECT_FALSE(guidFromText("e1cd9fe7-f4b5-4273-96c0-592e487b865"));
}

TEST(WfpServiceSid, DerivedFromTheServiceName) {
    // The documented SID of the TrustedInstaller service.
    const std::string trusted = "S-1-5-80-956008885-3418522649-1831038044-1853292631-2271478464";
    EXPECT_EQ(serviceSidText("TrustedInstaller").value_or(""), trusted);
    // The case of the name makes no difference to the SID.
    EXPECT_EQ(serviceSidText("trustedinstaller").value_or(""), trusted);
    // A name with a letter outside ASCII is refused instead of giving a SID.
    EXPECT_FALSE(serviceSidText("Tunnel\xc3\xa9"));
    auto tunnel = serviceSidText("WireGuardTunnel$velmarovpn");
    ASSERT_TRUE(tunnel);
    EXPECT_TRUE(tunnel->starts_with("S-1-5-80-")) << *tunnel;
}

// The condition's value as the engine reads it.
std::string valueOf(const FWPM_FILTER_CONDITION0& c) {
    // type says which member of the union is valid. Numbers up to 32 bits are stored in place,
    // while masks, byte arrays and descriptors are behind pointers.
    const FWP_CONDITION_VALUE0& v = c.conditionValue;
    switch (v.type) {
    case FWP_UINT8:
        return "u8 " + std::to_string(v.uint8);
    case FWP_UINT16:
        return "u16 " + std::to_string(v.uint16);
    case FWP_UINT32:
        return "u32 " + std::to_string(v.uint32);
    case FWP_V4_ADDR_MASK:
        return "v4mask " + std::to_string(v.v4AddrMask->addr) + "/" +
               std::to_string(v.v4AddrMask->mask);
    case FWP_BYTE_ARRAY16_TYPE:
        // The first and last bytes are enough to recognise the address and its byte order: fe80::9
        // gives 254..9.
        return "bytes16 " + std::to_string(v.byteArray16->byteArray16[0]) + ".." +
               std::to_string(v.byteArray16->byteArray16[15]);
    case FWP_V6_ADDR_MASK:
        return "v6mask " + std::to_string(v.v6AddrMask->addr[0]) + "/" +
               std::to_string(v.v6AddrMask->prefixLength);
    case FWP_SECURITY_DESCRIPTOR_TYPE: {
        wchar_t* sddl = nullptr;
        if (!::ConvertSecurityDescriptorToStringSecurityDescriptorW(
                v.sd->data, SDDL_REVISION_1, DACL_SECURITY_INFORMATION, &sddl, nullptr))
            return "sd ?";
        // Copied before the release below, since the conversion allocates the text and leaves it
        // to the caller to free.
        std::string out = "sd " + narrow(sddl);
        ::LocalFree(sddl);
        return out;
    }
    default:
        return "type " + std::to_string(v.type);
    }
}

TEST(WfpEngineFilter, EachConditionInTheEnginesTypes) {
    const IpAddress v4 = *parseIpAddress("10.1.2.3"), v6 = *parseIpAddress("fe80::9");
    // The prefix lengths are chosen to reach each address form. A full /32 becomes a plain number
    // and /8 an address with a mask; a full /128 becomes 16 bytes and /10 an address with a prefix
    // length. IPv4 conditions in an IPv6 layer show that the type follows the address, not the
    // layer.
    const WfpFilter f{
        .name = "VELMARO VPN : essai",
        .layer = WfpLayer::recvAcceptV6,
        .action = WfpAction::permit,
        .weight = 3,
        .conditions = {{WfpField::protocol, WfpMatch::equal, 17u},
                       {WfpField::remotePort, WfpMatch::equal, 51820u},
                       {WfpField::icmpType, WfpMatch::equal, 135u},
                       {WfpField::flags, WfpMatch::flagsAllSet, kWfpFlagLoopback},
                       {WfpField::remoteAddress, WfpMatch::equal, IpPrefix{v4, 32}},
                       {WfpField::remoteAddress, WfpMatch::equal, IpPrefix{v4, 8}},
                       {WfpField::localAddress, WfpMatch::equal, IpPrefix{v6, 128}},
                       {WfpField::localAddress, WfpMatch::equal, IpPrefix{v6, 10}},
                       {WfpField::service, WfpMatch::equal, std::string("TrustedInstaller")}}};
    const GUID key = {0x01020304, 0x0506, 0x0708, {9, 10, 11, 12, 13, 14, 15, 16}};
    auto e = engineFilterOf(f, key, kVelmaroWfpProvider, kVelmaroWfpSublayer);
    ASSERT_TRUE(e) << e.error().text;
    // Refers to data owned by the converted filter, so e must stay alive while w is used.
    const FWPM_FILTER0& w = (*e)->get();
    EXPECT_TRUE(IsEqualGUID(w.filterKey, key));
    EXPECT_EQ(narrow(w.displayData.name), f.name);
    EXPECT_EQ(w.flags, kWfpFilterPersistent);
    EXPECT_TRUE(IsEqualGUID(*w.providerKey, kVelmaroWfpProvider));
    EXPECT_TRUE(IsEqualGUID(w.subLayerKey, kVelmaroWfpSublayer));
    EXPECT_TRUE(IsEqualGUID(w.layerKey, kWfpLayerRecvAcceptV6));
    EXPECT_EQ(w.weight.type, FWP_UINT8);
    EXPECT_EQ(w.weight.uint8, 3);
    EXPECT_EQ(w.action.type, FWP_ACTION_PERMIT);
    ASSERT_EQ(w.numFilterConditions, f.conditions.size());

    const std::vector<std::pair<const GUID*, std::string>> want = {
        {&kWfpFieldProtocol, "u8 17"},
        {&kWfpFieldRemotePort, "u16 51820"},
        {&kWfpFieldLocalPort, "u16 135"},
        {&kWfpFieldFlags, "u32 1"},
        {&kWfpFieldRemoteAddress, "u32 167838211"}, // 10.1.2.3 in host order
        {&kWfpFieldRemoteAddress, "v4mask 167838211/4278190080"},
        {&kWfpFieldLocalAddress, "bytes16 254..9"},
        {&kWfpFieldLocalAddress, "v6mask 254/10"},
        {&kWfpFieldUserId,
         "sd D:(A;;CC;;;S-1-5-80-956008885-3418522649-1831038044-1853292631-2271478464)"},
    };
    // The count asserted above keeps the index inside the engine's array.
    for (size_t i = 0; i < want.size(); ++i) {
        const auto& c = w.filterCondition[i];
        EXPECT_TRUE(IsEqualGUID(c.fieldKey, *want[i].first)) << i;
        EXPECT_EQ(valueOf(c), want[i].second) << i;
        // Index 3 is the flags condition, the one that asks for set bits instead of equality.
        EXPECT_EQ(c.matchType, i == 3 ? FWP_MATCH_FLAGS_ALL_SET : FWP_MATCH_EQUAL) << i;
    }
}

TEST(WfpEngineFilter, ABlockWithoutConditionsMatchesEverything) {
    auto e = engineFilterOf(WfpFilter{"x", WfpLayer::connectV4, WfpAction::block, 0, {}}, GUID{},
                            kVelmaroWfpProvider, kVelmaroWfpSublayer);
    ASSERT_TRUE(e);
    EXPECT_EQ((*e)->get().numFilterConditions, 0u);
    // Without conditions the pointer is null and does not point to an empty array.
    EXPECT_EQ((*e)->get().filterCondition, nullptr);
    EXPECT_EQ((*e)->get().action.type, FWP_ACTION_BLOCK);
    EXPECT_EQ((*e)->get().weight.uint8, 0);
}

// Wine's library answers the session's opening with an error; the calls after it would end
// the process. The system's blocker fails cleanly and changes nothing.
TEST(WfpSystemEngine, UnderWineTheEngineIsRefusedCleanly) {
    if (!runningOnWine())
        GTEST_SKIP() << "the real engine is driven on Windows only by the helper";
    auto e = openSystemWfpEngine();
    ASSERT_FALSE(e);
    EXPECT_TRUE(e.error().text.starts_with("pare-feu : ")) << e.error().text;

    TempDir d;
    // The real opener is passed in the place where the other tests pass openerOf.
    auto b = wfpLeakBlocker(openSystemWfpEngine, d.file("leak-block.json"));
    auto r = b->apply(planA());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text, e.error().text);
    // The failed opening must not leave a record that claims a block is in force.
    EXPECT_FALSE(readFile(d.file("leak-block.json")));
}

} // namespace
} // namespace velmaro::test
