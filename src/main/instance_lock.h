// The interface process's single-instance guard, held for the whole life of the process.
#pragma once

#include <memory>
#include <string>

namespace velmaro {

class InstanceLock {
public:
    // Creates (not owns) the guard; `existed()` tells whether another process holds it.
    static std::unique_ptr<InstanceLock> create(const std::string& dataDir);
    virtual ~InstanceLock() = default;
    [[nodiscard]] virtual bool existed() const = 0;
    // Releases the guard before the process ends (hand-over, setup wizard).
    virtual void close() = 0;
};

} // namespace velmaro
