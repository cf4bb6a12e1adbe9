// Every engine call succeeds and is recorded, one line each, in "fwpstub-record.txt" beside
// this library: the call and the key of what it adds or deletes. The objects are not kept.
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace {

std::wstring recordPath() {
    HMODULE self = nullptr;
    ::GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS |
                             GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                         reinterpret_cast<LPCWSTR>(&recordPath), &self);
    wchar_t path[MAX_PATH] = {};
    ::GetModuleFileNameW(self, path, MAX_PATH);
    std::wstring p = path;
    return p.substr(0, p.find_last_of(L'\\') + 1) + L"fwpstub-record.txt";
}

void record(const char* call, const GUID* key = nullptr) {
    char line[128];
    if (key)
        std::snprintf(line, sizeof line, "%s %08lx-%04x-%04x\n", call,
                      static_cast<unsigned long>(key->Data1), key->Data2, key->Data3);
    else
        std::snprintf(line, sizeof line, "%s\n", call);
    HANDLE f =
        ::CreateFileW(recordPath().c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE,
                      nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (f == INVALID_HANDLE_VALUE)
        return;
    DWORD written = 0;
    ::WriteFile(f, line, static_cast<DWORD>(std::strlen(line)), &written, nullptr);
    ::CloseHandle(f);
}

// Each object the product adds starts with its key.
const GUID* keyOf(const void* object) {
    return static_cast<const GUID*>(object);
}

} // namespace

extern "C" {

__declspec(dllexport) DWORD WINAPI
    FwpmEngineOpen0(const wchar_t*, UINT32, void*, const void*, HANDLE* engine) {
    record("open");
    *engine = reinterpret_cast<HANDLE>(static_cast<INT_PTR>(1));
    return 0;
}
__declspec(dllexport) DWORD WINAPI FwpmEngineClose0(HANDLE) {
    record("close");
    return 0;
}
__declspec(dllexport) DWORD WINAPI FwpmTransactionBegin0(HANDLE, UINT32) {
    record("begin");
    return 0;
}
__declspec(dllexport) DWORD WINAPI FwpmTransactionCommit0(HANDLE) {
    record("commit");
    return 0;
}
__declspec(dllexport) DWORD WINAPI FwpmTransactionAbort0(HANDLE) {
    record("abort");
    return 0;
}
__declspec(dllexport) DWORD WINAPI FwpmProviderAdd0(HANDLE, const void* provider, void*) {
    record("provider add", keyOf(provider));
    return 0;
}
__declspec(dllexport) DWORD WINAPI FwpmProviderDeleteByKey0(HANDLE, const GUID* key) {
    record("provider delete", key);
    return 0;
}
__declspec(dllexport) DWORD WINAPI FwpmSubLayerAdd0(HANDLE, const void* sublayer, void*) {
    record("sublayer add", keyOf(sublayer));
    return 0;
}
__declspec(dllexport) DWORD WINAPI FwpmSubLayerDeleteByKey0(HANDLE, const GUID* key) {
    record("sublayer delete", key);
    return 0;
}
__declspec(dllexport) DWORD WINAPI FwpmFilterAdd0(HANDLE, const void* filter, void*, UINT64* id) {
    record("filter add", keyOf(filter));
    static UINT64 next = 1;
    if (id)
        *id = next++;
    return 0;
}
__declspec(dllexport) DWORD WINAPI FwpmFilterDeleteByKey0(HANDLE, const GUID* key) {
    record("filter delete", key);
    return 0;
}

} // extern "C"
