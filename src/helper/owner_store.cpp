#include "helper/owner_store.h"

#include <algorithm>

#include "core/files.h"

namespace velmaro {

namespace {
constexpr size_t kMaxIdentity = 256;
constexpr char kMsgBadIdentity[] = "identité invalide";

class OwnerFile final : public OwnerStore {
public:
    explicit OwnerFile(std::string path) : path_(std::move(path)) {}

    StoredOwner load() override {
        auto text = readFile(path_);
        if (!text)
            return text.error().notFound ? StoredOwner{} : StoredOwner{.unreadable = true};
        std::string_view line = *text;
        if (!line.ends_with('\n'))
            return StoredOwner{.unreadable = true};
        line.remove_suffix(1);
        if (!recordableIdentity(line))
            return StoredOwner{.unreadable = true};
        return StoredOwner{.identity = std::string(line)};
    }

    Status save(std::string_view identity) override {
        if (identity.empty()) {
            if (auto r = removeFile(path_); !r && !r.error().notFound)
                return r;
            return {};
        }
        if (!recordableIdentity(identity))
            return fail(std::string(kMsgBadIdentity));
        const std::string tmp = path_ + ".tmp";
        if (auto w = writeFileSynced(tmp, std::string(identity) + "\n", 0600); !w) {
            (void)removeFile(tmp);
            return w;
        }
        if (auto r = renameReplaceSynced(tmp, path_); !r) {
            (void)removeFile(tmp);
            return r;
        }
        return {};
    }

private:
    std::string path_;
};

class OwnerInMemory final : public OwnerStore {
public:
    StoredOwner load() override {
        if (identity_.empty())
            return {};
        return StoredOwner{.identity = identity_};
    }
    Status save(std::string_view identity) override {
        if (!identity.empty() && !recordableIdentity(identity))
            return fail(std::string(kMsgBadIdentity));
        identity_ = identity;
        return {};
    }

private:
    std::string identity_;
};
} // namespace

bool recordableIdentity(std::string_view identity) {
    return !identity.empty() && identity.size() <= kMaxIdentity &&
           std::ranges::all_of(identity, [](char c) { return c > ' ' && c < 0x7f; });
}

std::shared_ptr<OwnerStore> ownerFile(std::string path) {
    return std::make_shared<OwnerFile>(std::move(path));
}

std::shared_ptr<OwnerStore> ownerInMemory() {
    return std::make_shared<OwnerInMemory>();
}

} // namespace velmaro
