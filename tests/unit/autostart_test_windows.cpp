// The Windows start-with-the-session entry: the current user's Run value, read back from the
// registry. The Wine prefix is shared by every test of a run, so each test removes the value.
#include <gtest/gtest.h>

#include <windows.h>

#include <string>

#include "install/autostart.h"

namespace velmaro::test {
namespace {

constexpr wchar_t kRunKey[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";
constexpr wchar_t kValueName[] = L"VELMAROVPN";

std::wstring thisProgram() {
    std::wstring buf(32768, L'\0');
    const DWORD n = ::GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
    buf.resize(n);
    return buf;
}

// The value's type and data, or the registry's error.
struct RunValue {
    LSTATUS status = ERROR_SUCCESS;
    DWORD type = REG_NONE;
    std::wstring data;
};

RunValue readRunValue() {
    RunValue v;
    DWORD bytes = 0;
    v.status = ::RegGetValueW(HKEY_CURRENT_USER, kRunKey, kValueName, RRF_RT_ANY, &v.type, nullptr,
                              &bytes);
    if (v.status != ERROR_SUCCESS)
        return v;
    std::wstring buf(bytes / sizeof(wchar_t) + 1, L'\0');
    v.status = ::RegGetValueW(HKEY_CURRENT_USER, kRunKey, kValueName, RRF_RT_ANY, &v.type,
                              buf.data(), &bytes);
    buf.resize(bytes / sizeof(wchar_t));
    while (!buf.empty() && buf.back() == L'\0')
        buf.pop_back();
    v.data = buf;
    return v;
}

class AutostartWindows : public ::testing::Test {
protected:
    void SetUp() override { removeValue(); }
    void TearDown() override { removeValue(); }
    static void removeValue() { ::RegDeleteKeyValueW(HKEY_CURRENT_USER, kRunKey, kValueName); }
};

TEST_F(AutostartWindows, EnableWritesTheQuotedProgramWithTheBackgroundSwitch) {
    ASSERT_TRUE(setAutostart(true));
    const RunValue v = readRunValue();
    ASSERT_EQ(v.status, ERROR_SUCCESS);
    EXPECT_EQ(v.type, static_cast<DWORD>(REG_SZ));
    EXPECT_EQ(v.data, L"\"" + thisProgram() + L"\" --background");
}

TEST_F(AutostartWindows, EnableThenDisableRemovesTheValue) {
    ASSERT_TRUE(setAutostart(true));
    ASSERT_TRUE(setAutostart(true));
    ASSERT_TRUE(setAutostart(false));
    EXPECT_EQ(readRunValue().status, ERROR_FILE_NOT_FOUND);
}

TEST_F(AutostartWindows, DisablingAMissingValueSucceeds) {
    ASSERT_EQ(readRunValue().status, ERROR_FILE_NOT_FOUND);
    EXPECT_TRUE(setAutostart(false));
    EXPECT_TRUE(setAutostart(false));
}

// The Run key belongs to the shell: when it is absent the entry fails and the key is not
// made. HKEY_CURRENT_USER is pointed at an empty scratch key for this process meanwhile.
TEST_F(AutostartWindows, MissingRunKeyIsAnErrorAndIsNotCreated) {
    const std::wstring scratchName =
        L"Software\\VELMARO-autostart-test-" + std::to_wstring(::GetCurrentProcessId());
    HKEY scratch = nullptr;
    ASSERT_EQ(::RegCreateKeyExW(HKEY_CURRENT_USER, scratchName.c_str(), 0, nullptr, 0,
                                KEY_ALL_ACCESS, nullptr, &scratch, nullptr),
              ERROR_SUCCESS);
    ASSERT_EQ(::RegOverridePredefKey(HKEY_CURRENT_USER, scratch), ERROR_SUCCESS);

    auto enabled = setAutostart(true);
    auto disabled = setAutostart(false);
    HKEY software = nullptr;
    const LSTATUS created = ::RegOpenKeyExW(scratch, L"Software", 0, KEY_READ, &software);
    if (created == ERROR_SUCCESS)
        ::RegCloseKey(software);

    ::RegOverridePredefKey(HKEY_CURRENT_USER, nullptr);
    ::RegCloseKey(scratch);
    ::RegDeleteTreeW(HKEY_CURRENT_USER, scratchName.c_str());

    ASSERT_FALSE(enabled);
    EXPECT_EQ(enabled.error().sysCode, ERROR_FILE_NOT_FOUND);
    EXPECT_FALSE(disabled);
    EXPECT_EQ(created, ERROR_FILE_NOT_FOUND);
}

} // namespace
} // namespace velmaro::test
