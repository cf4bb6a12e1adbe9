#include "diag/service_listing_windows.h"

#include <windows.h>

#include <algorithm>
#include <cstdint>

#include "core/wide_windows.h"
#include "sys/win_handles_windows.h"

namespace velmaro {

Result<std::vector<ServiceEntry>> listWin32Services() {
    ScHandle manager(::OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ENUMERATE_SERVICE));
    if (!manager)
        return fail(lastWin32Error());

    std::vector<ServiceEntry> services;
    // The entries' names point into the buffer, which is aligned for the records' pointers.
    std::vector<uint64_t> buffer(8 * 1024);
    DWORD resume = 0;
    for (;;) {
        DWORD needed = 0, count = 0;
        const DWORD bytes = static_cast<DWORD>(buffer.size() * sizeof(uint64_t));
        const BOOL ok = ::EnumServicesStatusExW(
            manager.get(), SC_ENUM_PROCESS_INFO, SERVICE_WIN32, SERVICE_STATE_ALL,
            reinterpret_cast<LPBYTE>(buffer.data()), bytes, &needed, &count, &resume, nullptr);
        const DWORD error = ok ? ERROR_SUCCESS : ::GetLastError();
        if (!ok && error != ERROR_MORE_DATA)
            return fail(win32Error(error));
        const auto* entries = reinterpret_cast<const ENUM_SERVICE_STATUS_PROCESSW*>(buffer.data());
        for (DWORD i = 0; i < count; ++i)
            services.push_back({narrow(entries[i].lpServiceName),
                                entries[i].ServiceStatusProcess.dwCurrentState == SERVICE_RUNNING});
        if (ok)
            return services;
        // More entries follow from `resume`; grow when not even one more entry fitted.
        if (count == 0)
            buffer.resize(std::max(needed / sizeof(uint64_t) + 1, buffer.size() * 2));
    }
}

} // namespace velmaro
