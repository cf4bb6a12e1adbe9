// Small whole-file helpers with error values instead of exceptions.
#pragma once

#include <string>

#include "core/error.h"

namespace velmaro {

Result<std::string> readFile(const std::string& path);
// Creates with permission bits `mode` (where the platform has them) or truncates; the bits are
// exactly `mode` whatever the umask (a file of another owner keeps its own).
Status writeFile(const std::string& path, std::string_view data, int mode = 0600);
// As writeFile, and the data is on the disk when it returns: a rename that follows cannot
// put an empty or partial file in place after a power cut.
Status writeFileSynced(const std::string& path, std::string_view data, int mode = 0600);
Status renameReplace(const std::string& from, const std::string& to);
// As renameReplace, and the rename itself is on the disk when it returns.
Status renameReplaceSynced(const std::string& from, const std::string& to);
Status removeFile(const std::string& path);
// Creates the directory and its missing parents with permission bits exactly `mode` (umask
// ignored); folders that exist already keep theirs.
Status makeDirs(const std::string& path, int mode = 0700);
char pathSeparator();

} // namespace velmaro
