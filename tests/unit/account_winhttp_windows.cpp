// The account client's Windows edition (WinHTTP) against a simulator started outside Wine
// (tests/wine/account.sh): its base URL comes in VELMARO_SIMULATOR_URL, and the tests are
// skipped without it.
#include <windows.h>

#include <cstdlib>

#include "account_wire_cases.h"

namespace velmaro::test {

std::string acquireSimulator() {
    const char* url = std::getenv("VELMARO_SIMULATOR_URL");
    return url && *url ? url : std::string();
}

void releaseSimulator() {}

bool connectionPoolIsProcessWide() {
    // Wine's ntdll exports wine_get_version; Windows' does not.
    return GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr;
}

void setEnvVar(const char* name, const char* value) {
    _putenv_s(name, value ? value : "");
}

} // namespace velmaro::test
