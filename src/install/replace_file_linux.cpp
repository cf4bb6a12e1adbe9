#include "install/replace_file_linux.h"

#include "core/files.h"

namespace velmaro {

Status writeReplacing(const std::string& path, std::string_view data) {
    const std::string tmp = path + ".tmp";
    if (auto w = writeFile(tmp, data, 0644); !w)
        return w;
    return renameReplace(tmp, path);
}

} // namespace velmaro
