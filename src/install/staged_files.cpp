#include "install/staged_files.h"

#include <filesystem>

#include "core/files.h"
#include "core/utf8_path.h"

namespace velmaro {

namespace {
constexpr int kAsideNames = 9;

bool exists(const std::string& path) {
    std::error_code ec;
    return std::filesystem::exists(std::filesystem::symlink_status(utf8Path(path), ec));
}
} // namespace

std::string stagedName(const std::string& path) {
    return path + ".new";
}

std::vector<std::string> asideNames(const std::string& path) {
    std::vector<std::string> names{path + ".old"};
    for (int i = 2; i <= kAsideNames; ++i)
        names.push_back(path + ".old" + std::to_string(i));
    return names;
}

Status stageFile(const std::string& path, std::string_view data, int mode) {
    return writeFile(stagedName(path), data, mode);
}

void discardStaged(const std::vector<std::string>& paths) {
    for (const auto& p : paths)
        (void)removeFile(stagedName(p));
}

Status FileSwap::swapOne(const std::string& path) {
    const std::string fresh = stagedName(path);
    if (!exists(fresh))
        return fail("copie préparée absente : " + fresh);
    std::string aside;
    if (exists(path)) {
        const auto names = asideNames(path);
        for (const auto& n : names)
            (void)removeFile(n);
        for (const auto& n : names)
            if (!exists(n)) {
                aside = n;
                break;
            }
        if (aside.empty())
            return fail("aucun nom libre pour l'ancienne copie de " + path);
        if (auto m = renameReplace(path, aside); !m)
            return m;
    }
    if (auto m = renameReplace(fresh, path); !m) {
        if (!aside.empty())
            (void)renameReplace(aside, path);
        return m;
    }
    done_.push_back({path, aside});
    return {};
}

Status FileSwap::swapIn(const std::vector<std::string>& paths) {
    for (const auto& p : paths)
        if (auto r = swapOne(p); !r) {
            (void)restore();
            return r;
        }
    return {};
}

Status FileSwap::restore() {
    Status first;
    for (auto it = done_.rbegin(); it != done_.rend(); ++it) {
        Status r = it->aside.empty() ? removeFile(it->path) : renameReplace(it->aside, it->path);
        if (!r && first)
            first = r;
    }
    done_.clear();
    return first;
}

void FileSwap::dropAside(const std::string& path) {
    for (const auto& s : done_)
        if (s.path == path && !s.aside.empty())
            (void)removeFile(s.aside);
}

} // namespace velmaro
