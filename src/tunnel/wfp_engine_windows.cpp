/*
 * Opens a session with the Windows filtering engine and wraps it as a WfpEngine.
 * openSystemWfpEngine takes the function table from fwpApi, opens the session, turns Wine's
 * library away and hands the handle to a SystemEngine, which closes it when destroyed. The calls
 * that return a Status pass their result code through check, which builds the error text and marks
 * missing objects. Nothing here pairs the transaction calls: whoever calls begin must end with
 * commit or abort.
 */
#include "tunnel/wfp_engine_windows.h"

#include <cstring>
#include <string>
#include <vector>

#include "core/wide_windows.h"

namespace velmaro {

namespace {
// The engine's documented results for objects that are, or are not, there.
constexpr DWORD kAlreadyExists = 0x80320009;    // FWP_E_ALREADY_EXISTS
constexpr DWORD kFilterNotFound = 0x80320003;   // FWP_E_FILTER_NOT_FOUND
constexpr DWORD kProviderNotFound = 0x80320005; // FWP_E_PROVIDER_NOT_FOUND
constexpr DWORD kSublayerNotFound = 0x80320007; // FWP_E_SUBLAYER_NOT_FOUND
constexpr DWORD kNotFound = 0x80320008;         // FWP_E_NOT_FOUND
constexpr UINT32 kAuthnWinNt = 10;              // RPC_C_AUTHN_WINNT
// How long a transaction waits for another one to end.
constexpr UINT32 kTransactionWaitMs = 10000;

// The types come from the SDK declarations through decltype, which does not evaluate its operand,
// so signatures follow the headers while the addresses are found at run time.
struct FwpApi {
    HMODULE dll = nullptr;
    decltype(&::FwpmEngineOpen0) EngineOpen = nullptr;
    decltype(&::FwpmEngineClose0) EngineClose = nullptr;
    decltype(&::FwpmTransactionBegin0) TransactionBegin = nullptr;
    decltype(&::FwpmTransactionCommit0) TransactionCommit = nullptr;
    decltype(&::FwpmTransactionAbort0) TransactionAbort = nullptr;
    decltype(&::FwpmProviderAdd0) ProviderAdd = nullptr;
    decltype(&::FwpmProviderDeleteByKey0) ProviderDeleteByKey = nullptr;
    decltype(&::FwpmSubLayerAdd0) SubLayerAdd = nullptr;
    decltype(&::FwpmSubLayerDeleteByKey0) SubLayerDeleteByKey = nullptr;
    decltype(&::FwpmFilterAdd0) FilterAdd = nullptr;
    decltype(&::FwpmFilterDeleteByKey0) FilterDeleteByKey = nullptr;
};

template <class Fn>
void resolve(HMODULE dll, const char* name, Fn& out, std::vector<std::string>& missing) {
    // A missing name is collected instead of ending the lookup, so that one error can list them
    // all.
    out = reinterpret_cast<Fn>(reinterpret_cast<void*>(::GetProcAddress(dll, name)));
    if (!out)
        missing.emplace_back(name);
}

// Resolved once; the library stays loaded for the life of the process.
Result<const FwpApi*> fwpApi() {
    // A failure is kept just like a success: later calls return the same error without trying the
    // library again.
    static const Result<FwpApi> api = []() -> Result<FwpApi> {
        HMODULE dll = ::LoadLibraryExW(L"fwpuclnt.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
        if (!dll)
            return fail(
                lastWin32Error().wrap("moteur de filtrage absent du système (fwpuclnt.dll)"));
        FwpApi a;
        a.dll = dll;
        std::vector<std::string> missing;
        resolve(dll, "FwpmEngineOpen0", a.EngineOpen, missing);
        resolve(dll, "FwpmEngineClose0", a.EngineClose, missing);
        resolve(dll, "FwpmTransactionBegin0", a.TransactionBegin, missing);
        resolve(dll, "FwpmTransactionCommit0", a.TransactionCommit, missing);
        resolve(dll, "FwpmTransactionAbort0", a.TransactionAbort, missing);
        resolve(dll, "FwpmProviderAdd0", a.ProviderAdd, missing);
        resolve(dll, "FwpmProviderDeleteByKey0", a.ProviderDeleteByKey, missing);
        resolve(dll, "FwpmSubLayerAdd0", a.SubLayerAdd, missing);
        resolve(dll, "FwpmSubLayerDeleteByKey0", a.SubLayerDeleteByKey, missing);
        resolve(dll, "FwpmFilterAdd0", a.FilterAdd, missing);
        resolve(dll, "FwpmFilterDeleteByKey0", a.FilterDeleteByKey, missing);
        // One missing function fails the whole table, which is why SystemEngine can call through
        // the pointers without testing them.
        if (!missing.empty()) {
            std::string names;
            for (const auto& m : missing)
                names += (names.empty() ? "" : ", ") + m;
            Error e = win32Error(ERROR_PROC_NOT_FOUND);
            e.text = "fonctions du moteur de filtrage absentes du système : " + names;
            return fail(e);
        }
        return a;
    }();
    if (!api)
        return fail(api.error());
    return &*api;
}

// Wine's own library exports every name, but most are stubs that end the process when called.
// Its libraries carry this mark where a Windows library has its DOS stub.
bool wineBuiltin(HMODULE dll) {
    // The DOS header takes the first 64 bytes (0x40) of a loaded module, so the mark is looked for
    // right after it. The terminating zero is left out of the comparison.
    constexpr char kMark[] = "Wine builtin DLL";
    return std::memcmp(reinterpret_cast<const char*>(dll) + 0x40, kMark, sizeof kMark - 1) == 0;
}

Status check(DWORD rc, const char* what) {
    if (rc == ERROR_SUCCESS)
        return {};
    Error e = win32Error(rc).wrap(std::string("pare-feu : ") + what);
    // Still a failure, but one a caller can tell apart, for instance when deleting a filter that
    // is already gone.
    e.notFound = rc == kFilterNotFound || rc == kProviderNotFound || rc == kSublayerNotFound ||
                 rc == kNotFound;
    return fail(e);
}

// Owns the session handle, hence no copies: a second owner would close it twice. The table is held
// by reference, which works because fwpApi keeps it in a static.
class SystemEngine final : public WfpEngine {
public:
    SystemEngine(const FwpApi& api, HANDLE h) : api_(api), h_(h) {}
    ~SystemEngine() override { api_.EngineClose(h_); }
    SystemEngine(const SystemEngine&) = delete;
    SystemEngine& operator=(const SystemEngine&) = delete;

    // Flags of 0 ask for a read-write transaction.
    Status begin() override { return check(api_.TransactionBegin(h_, 0), "début de transaction"); }
    Status commit() override { return check(api_.TransactionCommit(h_), "validation"); }
    // The result is dropped, as the interface gives abort no way to report one.
    void abort() override { api_.TransactionAbort(h_); }
    Status addProvider(const FWPM_PROVIDER0& p) override {
        return existing(api_.ProviderAdd(h_, &p, nullptr), "fournisseur");
    }
    Status addSublayer(const FWPM_SUBLAYER0& s) override {
        return existing(api_.SubLayerAdd(h_, &s, nullptr), "sous-couche");
    }
    Status addFilter(const FWPM_FILTER0& f) override {
        UINT64 id = 0;
        // Unlike a provider or sublayer, a filter whose key is already present is an error here.
        // The id is not kept because deletion goes by key.
        return check(api_.FilterAdd(h_, &f, nullptr, &id), "ajout de filtre");
    }
    Status deleteFilter(const GUID& key) override {
        return check(api_.FilterDeleteByKey(h_, &key), "retrait de filtre");
    }
    Status deleteSublayer(const GUID& key) override {
        return check(api_.SubLayerDeleteByKey(h_, &key), "retrait de la sous-couche");
    }
    Status deleteProvider(const GUID& key) override {
        return check(api_.ProviderDeleteByKey(h_, &key), "retrait du fournisseur");
    }

private:
    static Status existing(DWORD rc, const char* what) {
        // An object already there counts as added but stays as it was: changed fields in the new
        // description do not reach it.
        return check(rc == kAlreadyExists ? ERROR_SUCCESS : rc, what);
    }

    const FwpApi& api_;
    HANDLE h_;
};
} // namespace

Result<std::unique_ptr<WfpEngine>> openSystemWfpEngine() {
    auto api = fwpApi();
    if (!api)
        return fail(api.error());
    // Not a dynamic session: what it adds outlives it, the helper and the tunnel service.
    FWPM_SESSION0 session{};
    // Bounds the wait in begin; when it runs out, begin returns an error.
    session.txnWaitTimeoutInMSec = kTransactionWaitMs;
    HANDLE h = nullptr;
    if (auto r = check((*api)->EngineOpen(nullptr, kAuthnWinNt, nullptr, &session, &h),
                       "ouverture du moteur de filtrage");
        !r)
        return fail(r.error());
    // Must come before a SystemEngine exists, since its other calls could end the process under
    // Wine. The handle has no owner yet, so it is closed by hand.
    if (!h || wineBuiltin((*api)->dll)) {
        if (h)
            (*api)->EngineClose(h);
        Error e = win32Error(ERROR_NOT_SUPPORTED);
        e.text = "pare-feu : moteur de filtrage de Windows indisponible";
        return fail(e);
    }
    return std::make_unique<SystemEngine>(**api, h);
}

} // namespace velmaro
