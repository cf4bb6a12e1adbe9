/*
 * Swaps sets of persistent firewall filters in single engine transactions and keeps a record on
 * disk in step with them. Applying a plan builds the new filters in memory, records old and new
 * keys together, changes the engine, then narrows the record to the new keys. Lifting works from
 * the recorded keys and deletes the record last. The blocker holds no memory of what is in place:
 * the record alone carries that from one call, or one process, to the next.
 */
#include "tunnel/leak_block_windows.h"

#include <cstdio>
#include <optional>
#include <vector>

#include "core/files.h"
#include "core/random.h"
#include "tunnel/wfp_filter_windows.h"
#include "tunnel/wfp_filters.h"
#include "tunnel/wfp_record.h"

namespace velmaro {

// Both keys have to stay fixed. When a record with a filter part exists, apply does not add the
// provider and sublayer again, yet its new filters refer to these values.
const GUID kVelmaroWfpProvider = {
    0x3b2c46e5, 0xb3d5, 0x4705, {0x9d, 0xaf, 0x57, 0x1a, 0x64, 0x02, 0xd8, 0xcb}};
const GUID kVelmaroWfpSublayer = {
    0x4b7f4490, 0x8093, 0x43c6, {0x8e, 0x70, 0x20, 0xac, 0xc1, 0x5d, 0x12, 0xe7}};

std::string guidText(const GUID& g) {
    // 32 hex digits, 4 hyphens and the terminator make 37. The provider key above comes out as
    // "3b2c46e5-b3d5-4705-9daf-571a6402d8cb".
    char buf[37];
    std::snprintf(buf, sizeof buf, "%08lx-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x",
                  static_cast<unsigned long>(g.Data1), g.Data2, g.Data3, g.Data4[0], g.Data4[1],
                  g.Data4[2], g.Data4[3], g.Data4[4], g.Data4[5], g.Data4[6], g.Data4[7]);
    return buf;
}

Result<GUID> guidFromText(const std::string& text) {
    if (!validGuidText(text))
        return fail("clé invalide : " + text);
    // The hyphens sit at 8, 13, 18 and 23, so the groups start at 0, 9, 14, 19 and 24. The format
    // check comes first because std::stoull throws on text that is not hex.
    auto hex = [&](size_t at, size_t n) { return std::stoull(text.substr(at, n), nullptr, 16); };
    GUID g{};
    g.Data1 = static_cast<unsigned long>(hex(0, 8));
    g.Data2 = static_cast<unsigned short>(hex(9, 4));
    g.Data3 = static_cast<unsigned short>(hex(14, 4));
    g.Data4[0] = static_cast<unsigned char>(hex(19, 2));
    g.Data4[1] = static_cast<unsigned char>(hex(21, 2));
    for (int i = 0; i < 6; ++i)
        g.Data4[2 + i] = static_cast<unsigned char>(hex(24 + 2 * i, 2));
    return g;
}

namespace {
// Writable arrays, because the platform's display data takes non-const wide string pointers.
wchar_t kDisplayName[] = L"VELMARO VPN";
wchar_t kProviderDescription[] = L"Blocage des fuites du tunnel";
wchar_t kSublayerDescription[] = L"Filtres du blocage des fuites";

// A fresh key per filter lets old and new sets be told apart in the record and deleted by key. The
// two masks set the version 4 and variant bits: Data3 0xabcd becomes 0x4bcd, Data4[0] 0xff becomes
// 0xbf.
Result<GUID> randomKey() {
    GUID g{};
    if (auto r = randomBytes(&g, sizeof g); !r)
        return fail(r.error());
    g.Data3 = static_cast<unsigned short>((g.Data3 & 0x0fff) | 0x4000); // random GUID layout
    g.Data4[0] = static_cast<unsigned char>((g.Data4[0] & 0x3f) | 0x80);
    return g;
}

class WfpLeakBlocker final : public LeakBlocker {
public:
    WfpLeakBlocker(WfpEngineOpener open, std::string recordPath)
        : open_(std::move(open)), path_(std::move(recordPath)) {}

    Status apply(const LeakBlockPlan& plan) override;
    Status lift() override;
    std::optional<LeakBlockPlan> current() override;

private:
    // The record's text; nothing when there is none.
    Result<std::optional<std::string>> readRecord() const;
    Status writeRecord(const std::string& text) const;
    // Puts the former record back: its text, or no record.
    void restoreRecord(const std::optional<std::string>& former) const;
    // Runs `changes` in one transaction of a new session; aborted when a change fails.
    Status transaction(const std::function<Status(WfpEngine&)>& changes) const;

    WfpEngineOpener open_;
    std::string path_;
};

// A missing file and a failed read are kept apart: taking the second for "no block" would let
// apply overwrite the record of filters still in place, or lift report success over them.
Result<std::optional<std::string>> WfpLeakBlocker::readRecord() const {
    auto text = readFile(path_);
    if (!text) {
        if (text.error().notFound)
            return std::nullopt;
        return fail(text.error().wrap("relevé du pare-feu"));
    }
    return std::optional<std::string>(std::move(*text));
}

Status WfpLeakBlocker::writeRecord(const std::string& text) const {
    // Written beside the record and then renamed over it, so a write that fails halfway leaves the
    // former record as it was.
    const std::string tmp = path_ + ".tmp";
    if (auto w = writeFileSynced(tmp, text); !w)
        return fail(w.error().wrap("relevé du pare-feu"));
    if (auto r = renameReplaceSynced(tmp, path_); !r)
        return fail(r.error().wrap("relevé du pare-feu"));
    return {};
}

// Failures are ignored because apply is already returning the engine's error.
void WfpLeakBlocker::restoreRecord(const std::optional<std::string>& former) const {
    if (former)
        (void)writeRecord(*former);
    else
        (void)removeFile(path_);
}

Status WfpLeakBlocker::transaction(const std::function<Status(WfpEngine&)>& changes) const {
    auto engine = open_();
    if (!engine)
        return fail(engine.error());
    // A begin that fails returns at once, since there is no transaction to abort yet.
    if (auto r = (*engine)->begin(); !r)
        return r;
    // A commit that fails may leave the transaction open: it is aborted too.
    Status r = changes(**engine);
    if (r)
        r = (*engine)->commit();
    if (!r)
        (*engine)->abort();
    return r;
}

// Deletes the filters of `keys`; one already gone is no error.
Status deleteFilters(WfpEngine& e, const std::vector<GUID>& keys) {
    // The record is written ahead of the change, so it can name filters that were never added or
    // are already deleted.
    for (const auto& k : keys)
        if (auto r = e.deleteFilter(k); !r && !r.error().notFound)
            return r;
    return {};
}

// One malformed key fails the whole list, so callers stop before changing anything rather than
// leave a filter behind unnoticed.
Result<std::vector<GUID>> keysOf(const std::vector<std::string>& texts) {
    std::vector<GUID> out;
    for (const auto& t : texts) {
        auto g = guidFromText(t);
        if (!g)
            return fail(g.error());
        out.push_back(*g);
    }
    return out;
}

// The steps that can fail without touching the engine come first: filters, former record, keys. Up
// to the first writeRecord, a failure leaves both record and engine as they were.
Status WfpLeakBlocker::apply(const LeakBlockPlan& plan) {
    auto filters = wfpFiltersFor(plan);
    if (!filters)
        return fail(filters.error());
    auto former = readRecord();
    if (!former)
        return fail(former.error());
    // Stays empty when there is no record, and also when the record has no filter part; both cases
    // then add the provider and sublayer.
    std::optional<WfpRecord> formerWfp;
    if (*former) {
        auto r = wfpRecordOf(**former);
        if (!r)
            return fail(r.error());
        formerWfp = *r;
    }
    auto formerKeys = keysOf(formerWfp ? formerWfp->filters : std::vector<std::string>{});
    if (!formerKeys)
        return fail(formerKeys.error());

    std::vector<std::unique_ptr<EngineFilter>> added;
    WfpRecord record{guidText(kVelmaroWfpProvider), guidText(kVelmaroWfpSublayer), {}};
    for (const auto& f : *filters) {
        auto key = randomKey();
        if (!key)
            return fail(key.error());
        auto e = engineFilterOf(f, *key, kVelmaroWfpProvider, kVelmaroWfpSublayer);
        if (!e)
            return fail(e.error());
        // The vector owns the built filters and has to live until the transaction below has added
        // them.
        added.push_back(std::move(*e));
        record.filters.push_back(guidText(*key));
    }

    // Until the change is known to be made, the record names both sets: whichever is in
    // place after a crash is what a lift takes away.
    WfpRecord during = record;
    // With 10 former and 12 new filters, 22 keys are recorded during the change and 12 after it.
    if (formerWfp)
        during.filters.insert(during.filters.begin(), formerWfp->filters.begin(),
                              formerWfp->filters.end());
    if (auto r = writeRecord(leakBlockRecordText(plan, during)); !r)
        return r;
    auto changed = transaction([&](WfpEngine& e) -> Status {
        // A provider and sublayer already recorded are in place; adding them again would
        // only be refused.
        if (!formerWfp) {
            // The provider goes in before the sublayer, which refers to it by key.
            FWPM_PROVIDER0 provider{};
            provider.providerKey = kVelmaroWfpProvider;
            provider.displayData = {kDisplayName, kProviderDescription};
            provider.flags = kWfpProviderPersistent;
            if (auto r = e.addProvider(provider); !r)
                return r;
            FWPM_SUBLAYER0 sublayer{};
            sublayer.subLayerKey = kVelmaroWfpSublayer;
            sublayer.displayData = {kDisplayName, kSublayerDescription};
            sublayer.flags = kWfpSublayerPersistent;
            sublayer.providerKey = const_cast<GUID*>(&kVelmaroWfpProvider);
            // Evaluated before the other sublayers: our blocks are final.
            sublayer.weight = 0xffff;
            if (auto r = e.addSublayer(sublayer); !r)
                return r;
        }
        // Deleting and adding share one transaction, so the former set stays in force until the
        // commit puts the new one in its place.
        if (auto r = deleteFilters(e, *formerKeys); !r)
            return r;
        for (const auto& f : added)
            if (auto r = e.addFilter(f->get()); !r)
                return r;
        return {};
    });
    // The aborted transaction left the former filters in force, so the record goes back to naming
    // just those.
    if (!changed) {
        restoreRecord(*former);
        return fail(changed.error());
    }
    // Should this write fail, the record still names a superset of what is in place.
    (void)writeRecord(leakBlockRecordText(plan, record));
    return {};
}

Status WfpLeakBlocker::lift() {
    auto text = readRecord();
    if (!text)
        return fail(text.error());
    if (!*text)
        return {};
    auto wfp = wfpRecordOf(**text);
    if (!wfp)
        return fail(wfp.error());
    // A record without a filter part gives nothing to undo in the engine; just the file is
    // removed.
    if (*wfp) {
        auto keys = keysOf((*wfp)->filters);
        auto provider = guidFromText((*wfp)->provider);
        auto sublayer = guidFromText((*wfp)->sublayer);
        // Every key is parsed before the transaction starts, so a damaged record changes nothing.
        if (!keys || !provider || !sublayer)
            return fail(std::string("relevé du pare-feu illisible"));
        // The order matters: the platform refuses to delete a sublayer that filters still use, or
        // a provider that other objects still refer to.
        auto r = transaction([&](WfpEngine& e) -> Status {
            if (auto d = deleteFilters(e, *keys); !d)
                return d;
            if (auto d = e.deleteSublayer(*sublayer); !d && !d.error().notFound)
                return d;
            if (auto d = e.deleteProvider(*provider); !d && !d.error().notFound)
                return d;
            return {};
        });
        if (!r)
            return r;
    }
    // Removed last: after a crash between commit and removal, the next lift finds the objects
    // gone, accepts that and finishes here.
    if (auto r = removeFile(path_); !r && !r.error().notFound)
        return fail(r.error().wrap("relevé du pare-feu"));
    return {};
}

// Reads path_ rather than calling readLeakBlockRecord, because the record path is the one given at
// construction.
std::optional<LeakBlockPlan> WfpLeakBlocker::current() {
    auto text = readFile(path_);
    if (!text)
        return std::nullopt;
    auto plan = leakBlockFromJson(*text);
    if (!plan)
        return std::nullopt;
    return *plan;
}
} // namespace

std::shared_ptr<LeakBlocker> wfpLeakBlocker(WfpEngineOpener open, std::string recordPath) {
    return std::make_shared<WfpLeakBlocker>(std::move(open), std::move(recordPath));
}

std::shared_ptr<LeakBlocker> systemLeakBlocker() {
    return wfpLeakBlocker(openSystemWfpEngine, leakBlockRecordPath());
}

} // namespace velmaro
