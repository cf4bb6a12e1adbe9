/*
 * Lines from the runner, through write, and from the driver library, through driverLogger, are
 * stamped and passed to append, which writes them to one shared file. A single mutex guards the
 * path and the handle, so lines from different threads never mix. Lines that arrive before open or
 * after close are dropped silently.
 */
#include "tunnel/runner_log_windows.h"

#include <cstdio>
#include <mutex>

#include "core/wide_windows.h"
#include "sys/win_handles_windows.h"

namespace velmaro::runner_log {

namespace {
// Past this size the log starts again, so a tunnel that runs for months keeps it small.
constexpr LONGLONG kMaxBytes = 4 << 20;

std::mutex mu;
std::wstring filePath;
UniqueHandle file;

std::string stamp(const FILETIME& ft) {
    // Zeroed first, so a time that cannot be converted prints as zeros instead of stack garbage.
    SYSTEMTIME t{};
    ::FileTimeToSystemTime(&ft, &t);
    char buf[32];
    std::snprintf(buf, sizeof buf, "%04u-%02u-%02uT%02u:%02u:%02u.%03uZ", t.wYear, t.wMonth, t.wDay,
                  t.wHour, t.wMinute, t.wSecond, t.wMilliseconds);
    return buf;
}

// The caller must hold mu, since this replaces the shared handle.
void reopen(DWORD disposition) {
    file = UniqueHandle(::CreateFileW(filePath.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ, nullptr,
                                      disposition, FILE_ATTRIBUTE_NORMAL, nullptr));
}

void append(const std::string& text) {
    std::lock_guard l(mu);
    if (!file)
        return;
    LARGE_INTEGER size{};
    if (::GetFileSizeEx(file.get(), &size) && size.QuadPart > kMaxBytes)
        reopen(CREATE_ALWAYS);
    DWORD n = 0;
    if (file)
        ::WriteFile(file.get(), text.data(), static_cast<DWORD>(text.size()), &n, nullptr);
}
} // namespace

void open(const std::string& path) {
    std::lock_guard l(mu);
    filePath = widen(path);
    reopen(CREATE_ALWAYS);
}

void write(const std::string& line) {
    FILETIME now;
    ::GetSystemTimeAsFileTime(&now);
    append(stamp(now) + " " + line + "\n");
}

void CALLBACK driverLogger(wg::LoggerLevel level, DWORD64 timestamp, LPCWSTR message) {
    // The driver's own time is kept, not the time of arrival; its 64 bits are split into low and
    // high halves.
    FILETIME ft{static_cast<DWORD>(timestamp), static_cast<DWORD>(timestamp >> 32)};
    const char* tag = level == wg::LogErr    ? "pilote, erreur"
                      : level == wg::LogWarn ? "pilote, attention"
                                             : "pilote";
    append(stamp(ft) + " [" + tag + "] " + narrow(message ? message : L"") + "\n");
}

void close() {
    std::lock_guard l(mu);
    file.reset();
}

} // namespace velmaro::runner_log
