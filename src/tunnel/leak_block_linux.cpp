// The Linux leak block: the nftables table of nft_ruleset.h, in this process's network
// namespace, with the plan recorded in the machine data folder first.
#include "tunnel/leak_block.h"

#include "core/files.h"
#include "tunnel/nft_library_linux.h"
#include "tunnel/nft_ruleset.h"
#include "tunnel/tunnel_net_linux.h"

namespace velmaro {

namespace {

Status saveRecord(const std::string& text) {
    const std::string path = leakBlockRecordPath();
    if (auto w = writeFileSynced(path + ".tmp", text, 0600); !w)
        return w;
    return renameReplaceSynced(path + ".tmp", path);
}

class NftLeakBlocker final : public LeakBlocker {
public:
    Status apply(const LeakBlockPlan& plan) override {
        auto previous = readFile(leakBlockRecordPath());
        if (auto r = saveRecord(leakBlockToJson(plan)); !r)
            return r;
        if (auto r = runNftScript(nftBlockScript(plan)); !r) {
            // The batch changed nothing: the record goes back to what is in force.
            if (previous)
                (void)saveRecord(*previous);
            else
                (void)removeFile(leakBlockRecordPath());
            return r;
        }
        return {};
    }

    Status lift() override {
        // The record is written before the table is made and removed after it is gone: no
        // record, no table, and the library need not be loaded.
        if (auto text = readFile(leakBlockRecordPath()); !text && text.error().notFound)
            return {};
        // The table has our fixed name: it goes even when the record cannot be read.
        if (auto r = runNftScript(nftLiftScript()); !r)
            return r;
        if (auto r = removeFile(leakBlockRecordPath()); !r && !r.error().notFound)
            return r;
        return {};
    }

    std::optional<LeakBlockPlan> current() override { return readLeakBlockRecord(); }

    unsigned freeMark() override { return freeTunnelTable(); }
};

} // namespace

std::shared_ptr<LeakBlocker> systemLeakBlocker() {
    return std::make_shared<NftLeakBlocker>();
}

} // namespace velmaro
