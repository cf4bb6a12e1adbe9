// The entries directly inside a folder, listed without following anything.
#pragma once

#include <windows.h>

#include <functional>
#include <string>

#include "core/error.h"

namespace velmaro {

// ERROR_REPARSE_POINT_ENCOUNTERED, which the cross headers lack.
inline constexpr DWORD kErrorReparsePoint = 4395;

// Calls `visit` with each entry's full path and attributes ("." and ".." left out); an error
// from `visit` stops the listing and is returned. A missing folder lists nothing. The
// attributes are the listing's and the entry's own asked afresh: a listing can lag behind an
// entry made just before (seen under Wine).
Status forEachEntry(const std::wstring& dir,
                    const std::function<Status(const std::wstring& path, DWORD attrs)>& visit);

} // namespace velmaro
