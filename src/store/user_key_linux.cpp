#include "store/user_key_linux.h"

#include <optional>

#include "core/files.h"
#include "store/secret_service_linux.h"
#include "store/wipe.h"

namespace velmaro {

namespace {
constexpr std::string_view kInKeyring = "keyring";
constexpr std::string_view kInFile = "file ";
constexpr char kNoKey[] = "clé de l'utilisateur introuvable";

struct Record {
    bool inKeyring = false;
    UserKey key; // when in the file
};

std::string recordPath(const std::string& dir) {
    return dir + "/" + kKeyRecordFile;
}

std::string_view trimmedLine(std::string_view s) {
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r' || s.back() == ' '))
        s.remove_suffix(1);
    return s;
}

// nullopt: no record yet, or one that holds nothing usable; an error: it cannot be read.
Result<std::optional<Record>> readRecord(const std::string& dir) {
    auto text = readFile(recordPath(dir));
    if (!text) {
        if (text.error().notFound)
            return std::optional<Record>{};
        return fail(text.error());
    }
    const std::string_view line = trimmedLine(*text);
    std::optional<Record> rec;
    if (line == kInKeyring) {
        rec = Record{.inKeyring = true};
    } else if (line.starts_with(kInFile)) {
        if (auto key = decodeUserKey(line.substr(kInFile.size())))
            rec = Record{.inKeyring = false, .key = *key};
    }
    wipe(*text);
    return rec;
}

// Written whole under a temporary name, then renamed over the old record.
Status writeRecord(const std::string& dir, std::string content) {
    const std::string tmp = recordPath(dir) + ".tmp";
    (void)removeFile(tmp);
    auto written = writeFileSynced(tmp, content, 0600);
    wipe(content);
    if (!written)
        return written;
    return renameReplaceSynced(tmp, recordPath(dir));
}

// The key held by a Secret Service that answered; nullopt when it holds none (or a damaged one).
Result<std::optional<UserKey>> keyringKey(SecretServiceSession& ss) {
    auto text = ss.lookupKey();
    if (!text)
        return fail(text.error());
    if (!*text)
        return std::optional<UserKey>{};
    auto key = decodeUserKey(**text);
    wipe(**text);
    if (!key)
        return std::optional<UserKey>{};
    return std::optional<UserKey>{*key};
}

// The key in the Secret Service, made and stored there when it answers and holds none.
Result<UserKey> keyringKeyForSealing(SecretServiceSession& ss) {
    auto held = keyringKey(ss);
    if (!held)
        return fail(held.error());
    if (*held)
        return **held;
    auto key = newUserKey();
    if (!key)
        return key;
    std::string text = encodeUserKey(*key);
    auto stored = ss.storeKey(text);
    wipe(text);
    if (!stored)
        return fail(stored.error());
    return key;
}

// The first choice of the place: the Secret Service when one answers, else the key file.
Result<UserKey> chooseAndRecord(const std::string& dir) {
    if (sessionBusNamed()) {
        SecretServiceSession ss;
        if (auto key = keyringKeyForSealing(ss)) {
            if (auto r = writeRecord(dir, std::string(kInKeyring) + "\n"); !r)
                return fail(r.error());
            return key;
        }
    }
    auto key = newUserKey();
    if (!key)
        return key;
    std::string text = encodeUserKey(*key);
    std::string content;
    content.reserve(kInFile.size() + text.size() + 1);
    content.append(kInFile).append(text).push_back('\n');
    wipe(text);
    if (auto r = writeRecord(dir, std::move(content)); !r)
        return fail(r.error());
    return key;
}
} // namespace

Result<UserKey> keyForSealing(const std::string& dir) {
    auto rec = readRecord(dir);
    if (!rec)
        return fail(rec.error());
    if (!*rec)
        return chooseAndRecord(dir);
    if (!(*rec)->inKeyring)
        return (*rec)->key;
    SecretServiceSession ss;
    return keyringKeyForSealing(ss);
}

Result<UserKey> keyForOpening(const std::string& dir) {
    auto rec = readRecord(dir);
    if (!rec)
        return fail(rec.error());
    if (!*rec)
        return fail(kNoKey);
    if (!(*rec)->inKeyring)
        return (*rec)->key;
    SecretServiceSession ss;
    auto held = keyringKey(ss);
    if (!held)
        return fail(held.error());
    if (!*held)
        return fail(kNoKey);
    return **held;
}

} // namespace velmaro
