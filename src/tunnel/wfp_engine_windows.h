// The Windows Filtering Platform's management engine, as the leak block drives it: one
// session, one transaction at a time, and the objects it adds and deletes. An interface, so
// that tests record the calls: Wine has no filtering engine.
#pragma once

// In this order: winsock2 before windows, the engine's types after both.
#include <winsock2.h>

#include <windows.h>

#include <fwpmu.h>

#include <memory>

#include "core/error.h"

namespace velmaro {

class WfpEngine {
public:
    virtual ~WfpEngine() = default; // ends the session
    virtual Status begin() = 0;
    virtual Status commit() = 0;
    virtual void abort() = 0;
    // An object that already exists is no error.
    virtual Status addProvider(const FWPM_PROVIDER0& p) = 0;
    virtual Status addSublayer(const FWPM_SUBLAYER0& s) = 0;
    virtual Status addFilter(const FWPM_FILTER0& f) = 0;
    // An object that does not exist sets Error::notFound.
    virtual Status deleteFilter(const GUID& key) = 0;
    virtual Status deleteSublayer(const GUID& key) = 0;
    virtual Status deleteProvider(const GUID& key) = 0;
};

// A session with the system's engine, whose objects stay after it ends: fwpuclnt.dll from the
// system folder, each function resolved by name. Fails, with a French text naming what is
// missing, when the library, a function or the engine is absent, and with Wine's own library,
// which answers the session's opening with an error and ends the process at most other calls.
Result<std::unique_ptr<WfpEngine>> openSystemWfpEngine();

} // namespace velmaro
