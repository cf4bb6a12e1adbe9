/*
 * Runs an nftables script through the shared library when it can be loaded, and otherwise through
 * the nft program. The choice is made at the first call and kept for the life of the process.
 * Either way the caller gets a Status whose error text begins with "nftables".
 */
#include "tunnel/nft_library_linux.h"

#include <dlfcn.h>
#include <memory>
#include <nftables/libnftables.h>

#include "sys/process.h"

namespace velmaro {

namespace {

// The run-time name of the library the header describes.
constexpr const char* kNftSoname = "libnftables.so.1";

// The decltypes take each signature from the header without referring to the symbol at link time.
struct NftLibrary {
    decltype(&::nft_ctx_new) ctxNew;
    decltype(&::nft_ctx_free) ctxFree;
    decltype(&::nft_ctx_buffer_output) bufferOutput;
    decltype(&::nft_ctx_buffer_error) bufferError;
    decltype(&::nft_ctx_get_error_buffer) errorBuffer;
    decltype(&::nft_run_cmd_from_buffer) runFromBuffer;
};

// Fn is deduced from the field passed in, so the cast follows that field's type.
template <class Fn> bool resolve(void* lib, const char* name, Fn& out) {
    out = reinterpret_cast<Fn>(dlsym(lib, name));
    return out != nullptr;
}

// Never unloaded once loaded: the helper keeps using it while the block holds.
const NftLibrary* loadLibrary() {
    // The static initializer runs once, even with concurrent callers; a null result is kept too,
    // so a failed load is not tried again.
    static const NftLibrary* loaded = []() -> const NftLibrary* {
        void* lib = dlopen(kNftSoname, RTLD_NOW | RTLD_LOCAL);
        if (!lib)
            return nullptr;
        static NftLibrary t{};
        // One missing symbol rejects the whole library, so a table with a null entry is not handed
        // out.
        if (!resolve(lib, "nft_ctx_new", t.ctxNew) || !resolve(lib, "nft_ctx_free", t.ctxFree) ||
            !resolve(lib, "nft_ctx_buffer_output", t.bufferOutput) ||
            !resolve(lib, "nft_ctx_buffer_error", t.bufferError) ||
            !resolve(lib, "nft_ctx_get_error_buffer", t.errorBuffer) ||
            !resolve(lib, "nft_run_cmd_from_buffer", t.runFromBuffer))
            return nullptr;
        return &t;
    }();
    return loaded;
}

// The first line of nftables' message, which names the failing statement.
std::string firstLine(const char* text) {
    // Null text counts as empty, and "a\nb" gives "a"; an empty first line gets the generic
    // wording.
    std::string t = text ? text : "";
    if (size_t lf = t.find('\n'); lf != std::string::npos)
        t.resize(lf);
    return t.empty() ? "erreur inconnue" : t;
}

Status runWithLibrary(const NftLibrary& nft, const std::string& script) {
    // The deleter carries the table because the free function is known only at run time.
    struct CtxFree {
        const NftLibrary* lib;
        void operator()(nft_ctx* c) const { lib->ctxFree(c); }
    };
    std::unique_ptr<nft_ctx, CtxFree> ctx(nft.ctxNew(NFT_CTX_DEFAULT), CtxFree{&nft});
    if (!ctx)
        return fail(std::string("nftables : contexte impossible"));
    // Output and errors are collected in the context instead of being printed; the error text is
    // copied into the Status before the context is freed.
    nft.bufferOutput(ctx.get());
    nft.bufferError(ctx.get());
    if (nft.runFromBuffer(ctx.get(), script.c_str()) != 0)
        return fail("nftables : " + firstLine(nft.errorBuffer(ctx.get())));
    return {};
}

Status runWithProgram(const std::string& script) {
    const std::string nft = systemProgram("nft");
    if (nft.empty())
        return fail(std::string("nftables indisponible (ni libnftables ni nft)"));
    // "-f -" makes nft read the script from standard input, so no temporary file is needed.
    if (auto r = runChecked(nft, {"-f", "-"}, {.stdinData = script}); !r)
        return fail(r.error().wrap("nftables"));
    return {};
}

} // namespace

Status runNftScript(const std::string& script) {
    // A script that the library rejects is not retried with the program.
    if (const NftLibrary* lib = loadLibrary())
        return runWithLibrary(*lib, script);
    return runWithProgram(script);
}

} // namespace velmaro
