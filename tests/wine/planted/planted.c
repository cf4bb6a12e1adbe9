// A library planted beside a downloaded copy (tests/wine/install.sh builds it under the names
// of the system libraries the program uses): it says that it was loaded, and nothing else.
#include <windows.h>

static void mark(HINSTANCE self) {
    wchar_t path[MAX_PATH];
    DWORD n = GetModuleFileNameW(self, path, MAX_PATH);
    if (n == 0 || n + 8 >= MAX_PATH) return;
    lstrcatW(path, L".loaded");
    HANDLE f = CreateFileW(path, GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, 0, NULL);
    if (f != INVALID_HANDLE_VALUE) CloseHandle(f);
}
BOOL WINAPI DllMain(HINSTANCE self, DWORD reason, LPVOID unused) {
    (void)unused;
    if (reason == DLL_PROCESS_ATTACH) mark(self);
    return TRUE;
}
int stub(void) { return 0; }
