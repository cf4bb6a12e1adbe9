// The process's library search: after the start-up restriction, a library that someone put in
// the current folder, on PATH or beside the executable is not loaded by name.
#include <gtest/gtest.h>

#include <filesystem>

#include "core/wide_windows.h"
#include "helper_test_windows.h"
#include "sys/dll_search_windows.h"
#include "sys/self_exe.h"
#include "test_util.h"

namespace velmaro::test {
namespace {

TEST(DllSearchWindows, PlantedLibrariesAreNotLoadedByName) {
    // Any loadable library will do as the plant: the stand-in driver library beside the tests.
    TempDir planted;
    const auto self = selfExePath();
    ASSERT_TRUE(self);
    const std::filesystem::path source =
        std::filesystem::path(widen(*self)).parent_path() / "wireguard.dll";
    ASSERT_TRUE(std::filesystem::exists(source));
    std::filesystem::copy_file(source, planted.file("velmaro-planted-cwd.dll"));
    std::filesystem::copy_file(source, planted.file("velmaro-planted-path.dll"));
    // A name of its own: a library already loaded would be found by its name.
    const auto besideCopy = source.parent_path() / "velmaro-planted-beside.dll";
    std::filesystem::copy_file(source, besideCopy,
                               std::filesystem::copy_options::overwrite_existing);
    wchar_t oldDir[MAX_PATH];
    ::GetCurrentDirectoryW(MAX_PATH, oldDir);
    ASSERT_TRUE(::SetCurrentDirectoryW(widen(planted.str()).c_str()));
    ScopedEnvW path(L"PATH", widen(planted.str()) + L";" + envVar(L"PATH"));

    ASSERT_TRUE(restrictDllSearch());
    EXPECT_EQ(::LoadLibraryW(L"velmaro-planted-cwd.dll"), nullptr) << "from the current folder";
    EXPECT_EQ(::LoadLibraryW(L"velmaro-planted-path.dll"), nullptr) << "from PATH";
    HMODULE system = ::LoadLibraryW(L"version.dll");
    EXPECT_NE(system, nullptr) << "the system directory is still searched";
    // A downloaded copy's folder is anybody's: libraries of our own go by their full path.
    HMODULE beside = ::LoadLibraryW(L"velmaro-planted-beside.dll");
    EXPECT_EQ(beside, nullptr) << "not from the executable's own folder";
    for (HMODULE m : {system, beside})
        if (m)
            ::FreeLibrary(m);
    ::SetCurrentDirectoryW(oldDir);
    std::error_code ec;
    std::filesystem::remove(besideCopy, ec);
}

} // namespace
} // namespace velmaro::test
