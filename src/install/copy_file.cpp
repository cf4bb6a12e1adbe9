#include "install/copy_file.h"

#include "core/files.h"

namespace velmaro {

Status copyFile(const std::string& src, const std::string& dst) {
    auto data = readFile(src);
    if (!data)
        return fail(data.error());
    const std::string fresh = dst + ".new", old = dst + ".old";
    if (auto w = writeFile(fresh, *data, 0755); !w)
        return w;
    (void)removeFile(old);
    if (auto m = renameReplace(dst, old); !m && !m.error().notFound)
        return m;
    return renameReplace(fresh, dst);
}

} // namespace velmaro
