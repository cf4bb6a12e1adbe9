// Replacing the installed files as one change. Each new file is first written beside the one
// it replaces (staged), so that nothing is stopped before the disk has taken every byte; the
// swap then only renames, and can be undone. A running program's file may be renamed but not
// overwritten (Windows), so the file replaced moves aside: to "<name>.old", or, while an
// earlier ".old" is still in use and cannot go, to the first free "<name>.old2" … ".old9".
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"

namespace velmaro {

// Where the new copy of `path` is written before the swap.
std::string stagedName(const std::string& path);
// The names a replaced file may move aside to, in the order they are tried.
std::vector<std::string> asideNames(const std::string& path);

// Writes `data` to the staged name of `path` with permission bits `mode`.
Status stageFile(const std::string& path, std::string_view data, int mode);
// Removes the staged copies of `paths` that are still there.
void discardStaged(const std::vector<std::string>& paths);

class FileSwap {
public:
    // Moves each staged copy to its path, the file there moving aside, after the aside copies
    // of earlier swaps that can go are removed. All or nothing: on a failure the files
    // already swapped go back, and its error is returned.
    Status swapIn(const std::vector<std::string>& paths);
    // Puts back what the swap replaced, the last file first; a file that replaced nothing is
    // removed. The first failure is returned, after every file was tried.
    Status restore();
    // Removes the aside copy of `path` left by this swap; one still in use stays.
    void dropAside(const std::string& path);

private:
    struct Swapped {
        std::string path, aside; // `aside` empty: nothing was there
    };
    Status swapOne(const std::string& path);
    std::vector<Swapped> done_;
};

} // namespace velmaro
