#include "store/store.h"

#include "core/wide_windows.h"

namespace velmaro {

namespace {
std::wstring env(const wchar_t* name) {
    DWORD n = ::GetEnvironmentVariableW(name, nullptr, 0);
    if (n == 0)
        return {};
    std::wstring v(n, L'\0');
    n = ::GetEnvironmentVariableW(name, v.data(), n);
    v.resize(n);
    return v;
}

std::wstring tempDir() {
    wchar_t buf[MAX_PATH + 2];
    DWORD n = ::GetTempPathW(MAX_PATH + 1, buf);
    std::wstring t(buf, n);
    while (!t.empty() && (t.back() == L'\\' || t.back() == L'/'))
        t.pop_back();
    return t;
}
} // namespace

std::string userDataDir() {
    if (auto d = env(L"VELMARO_DATA"); !d.empty())
        return narrow(d);
    if (auto l = env(L"LOCALAPPDATA"); !l.empty())
        return narrow(l + L"\\VELMARO VPN");
    if (auto a = env(L"AppData"); !a.empty())
        return narrow(a + L"\\velmaro-vpn");
    return narrow(tempDir() + L"\\velmaro-vpn");
}

} // namespace velmaro
