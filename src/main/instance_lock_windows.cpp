// The named mutex "Local\VELMAROVPN_UI", created not owned; the system releases it at exit.
#include "main/instance_lock.h"

#include <windows.h>

namespace velmaro {

namespace {
class MutexInstance final : public InstanceLock {
public:
    MutexInstance() {
        handle_ = ::CreateMutexW(nullptr, FALSE, L"Local\\VELMAROVPN_UI");
        existed_ = ::GetLastError() == ERROR_ALREADY_EXISTS;
    }
    ~MutexInstance() override { close(); }
    bool existed() const override { return existed_; }
    void close() override {
        if (handle_)
            ::CloseHandle(handle_);
        handle_ = nullptr;
    }

private:
    HANDLE handle_ = nullptr;
    bool existed_ = false;
};
} // namespace

std::unique_ptr<InstanceLock> InstanceLock::create(const std::string&) {
    return std::make_unique<MutexInstance>();
}

} // namespace velmaro
