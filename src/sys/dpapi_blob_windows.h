// The DATA_BLOB plumbing shared by every DPAPI caller.
#pragma once

#include <windows.h>

// After <windows.h>.
#include <wincrypt.h>

#include <string>
#include <string_view>

namespace velmaro {

// An output blob of the system, wiped and released with LocalFree on every path.
struct SystemBlob {
    DATA_BLOB blob{0, nullptr};
    SystemBlob() = default;
    SystemBlob(const SystemBlob&) = delete;
    SystemBlob& operator=(const SystemBlob&) = delete;
    ~SystemBlob() {
        if (blob.pbData) {
            ::SecureZeroMemory(blob.pbData, blob.cbData);
            ::LocalFree(blob.pbData);
        }
    }
    [[nodiscard]] std::string copy() const {
        return {reinterpret_cast<const char*>(blob.pbData), blob.cbData};
    }
};

// An input blob over `bytes`; an empty input is a blob of length 0 without a pointer.
inline DATA_BLOB inputBlob(std::string_view bytes) {
    if (bytes.empty())
        return {0, nullptr};
    return {static_cast<DWORD>(bytes.size()),
            reinterpret_cast<BYTE*>(const_cast<char*>(bytes.data()))};
}

} // namespace velmaro
