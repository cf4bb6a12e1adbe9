// Peer counters from the driver's view of the running adapter.
#include "tunnel/adapter_stats.h"

#include <memory>

#include "core/wide_windows.h"
#include "tunnel/wg_driver_block_windows.h"
#include "tunnel/wireguard_nt_windows.h"

namespace velmaro {

Result<std::vector<PeerCounters>> adapterPeers(const std::string& tunnelName) {
    auto api = wg::api();
    if (!api)
        return fail(api.error());
    const wg::Api& w = **api;
    wg::AdapterHandle raw = w.OpenAdapter(widen(tunnelName).c_str());
    if (!raw)
        return fail(lastWin32Error());
    auto close = [&w](wg::AdapterHandle a) { w.CloseAdapter(a); };
    // From here the adapter is closed on every return path.
    std::unique_ptr<wg::AdapterOpaque, decltype(close)> adapter(raw, close);

    // The block also carries the private key: it is wiped when released.
    SecretBlock block(4096);
    // A block that is too small makes the driver put the size it needs in `bytes`. If it asks for
    // 6000, the block grows from 4096 to 6000 and the second call can succeed. Peers may be added
    // between two calls, so this is tried up to four times.
    for (int attempt = 0; attempt < 4; ++attempt) {
        DWORD bytes = static_cast<DWORD>(block.size());
        if (w.GetConfiguration(adapter.get(), reinterpret_cast<wg::Interface*>(block.data()),
                               &bytes)) {
            // The length is capped at the block's size, so the view cannot reach past its end.
            return peersOfDriverBlock({block.data(), std::min<size_t>(bytes, block.size())});
        }
        DWORD err = ::GetLastError();
        if (err != ERROR_MORE_DATA)
            return fail(win32Error(err));
        block.resize(bytes);
    }
    return fail(win32Error(ERROR_MORE_DATA));
}

} // namespace velmaro
