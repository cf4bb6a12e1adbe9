// The command line's road to the running interface of the current user: the address and
// session token from its "ui.addr", requests that pass the API's guard (Host, the "vvpn"
// cookie, JSON POSTs without an Origin), and a start of the interface in the background
// when none answers.
#pragma once

#include <chrono>
#include <string>

#include <nlohmann/json.hpp>

#include "cli/interface_address.h"
#include "core/error.h"

namespace velmaro {

class InterfaceLink {
public:
    // Reaches the interface named by `dataDir`/ui.addr; when nothing answers there, starts
    // `program` with "--background" and waits for its new address.
    static Result<InterfaceLink> reach(const std::string& dataDir, const std::string& program);
    // Only the interface that already runs; none is started.
    static Result<InterfaceLink> running(const std::string& dataDir);

    // The snapshot (GET /api/state).
    Result<nlohmann::json> state() const;
    // POST /api/<action> with `body`; the reply's JSON ({"ok": …}) whatever it says.
    Result<nlohmann::json> post(const std::string& action, const nlohmann::json& body,
                                std::chrono::milliseconds limit) const;
    // The same request, sent without waiting for its outcome.
    Status send(const std::string& action, const nlohmann::json& body) const;
    // Whether the interface still accepts connections on its port.
    [[nodiscard]] bool listening() const;

private:
    explicit InterfaceLink(InterfaceAddress a) : addr_(std::move(a)) {}
    Result<nlohmann::json> exchange(const std::string& method, const std::string& target,
                                    const std::string& body, std::chrono::milliseconds limit) const;

    InterfaceAddress addr_;
};

// The interface program beside the command line's own executable.
Result<std::string> interfaceProgramBeside(const std::string& selfPath);

} // namespace velmaro
