// Owners of Windows handles, closed on every path.
#pragma once

#include <windows.h>

#include <utility>

namespace velmaro {

// A kernel handle (file, pipe, event); both null and INVALID_HANDLE_VALUE mean none.
class UniqueHandle {
public:
    UniqueHandle() = default;
    explicit UniqueHandle(HANDLE h) : h_(h) {}
    UniqueHandle(UniqueHandle&& o) noexcept : h_(std::exchange(o.h_, nullptr)) {}
    UniqueHandle& operator=(UniqueHandle&& o) noexcept {
        if (this != &o) {
            reset();
            h_ = std::exchange(o.h_, nullptr);
        }
        return *this;
    }
    UniqueHandle(const UniqueHandle&) = delete;
    UniqueHandle& operator=(const UniqueHandle&) = delete;
    ~UniqueHandle() { reset(); }

    [[nodiscard]] HANDLE get() const { return h_; }
    [[nodiscard]] bool valid() const { return h_ != nullptr && h_ != INVALID_HANDLE_VALUE; }
    explicit operator bool() const { return valid(); }
    void reset() {
        if (valid())
            ::CloseHandle(h_);
        h_ = nullptr;
    }

private:
    HANDLE h_ = nullptr;
};

// A handle that one function closes; null means none.
template <class Handle, auto Close> class ClosedBy {
public:
    ClosedBy() = default;
    explicit ClosedBy(Handle h) : h_(h) {}
    ClosedBy(ClosedBy&& o) noexcept : h_(std::exchange(o.h_, nullptr)) {}
    ClosedBy& operator=(ClosedBy&& o) noexcept {
        if (this != &o) {
            reset();
            h_ = std::exchange(o.h_, nullptr);
        }
        return *this;
    }
    ClosedBy(const ClosedBy&) = delete;
    ClosedBy& operator=(const ClosedBy&) = delete;
    ~ClosedBy() { reset(); }

    [[nodiscard]] Handle get() const { return h_; }
    explicit operator bool() const { return h_ != nullptr; }
    void reset() {
        if (h_)
            (void)Close(h_);
        h_ = nullptr;
    }

private:
    Handle h_ = nullptr;
};

// A handle of the service control manager (the manager itself or one service).
using ScHandle = ClosedBy<SC_HANDLE, &::CloseServiceHandle>;
// An open registry key.
using RegKey = ClosedBy<HKEY, &::RegCloseKey>;

// Memory the system allocated with LocalAlloc (security descriptors, descriptions).
template <class T> class LocalMem {
public:
    LocalMem() = default;
    LocalMem(const LocalMem&) = delete;
    LocalMem& operator=(const LocalMem&) = delete;
    ~LocalMem() {
        if (p_)
            ::LocalFree(p_);
    }
    [[nodiscard]] T get() const { return p_; }
    T* out() { return &p_; }

private:
    T p_ = nullptr;
};

} // namespace velmaro
