#include "install/shell32_windows.h"

namespace velmaro {

namespace {
template <class Fn> void resolve(HMODULE module, const char* name, Fn& into) {
    into = reinterpret_cast<Fn>(reinterpret_cast<void*>(::GetProcAddress(module, name)));
}
} // namespace

const Shell32& shell32() {
    static const Shell32 fns = [] {
        Shell32 f;
        HMODULE module = ::LoadLibraryExW(L"shell32.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
        if (!module)
            return f;
        resolve(module, "ShellExecuteExW", f.shellExecuteExW);
        resolve(module, "SHGetKnownFolderPath", f.shGetKnownFolderPath);
        return f;
    }();
    return fns;
}

} // namespace velmaro
