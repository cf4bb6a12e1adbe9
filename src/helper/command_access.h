// Who may run which helper command. Every local user reaches the helper; only the session that
// applied the configuration (and the machine's administrators) may change the tunnel.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace velmaro {

// Who sent a command, as the transport saw its peer.
struct Caller {
    // The user: "uid:N" on Linux, a SID text on Windows; empty when unknown.
    std::string identity;
    // root, LocalSystem, or a member of the Administrators group with the group enabled.
    bool admin = false;
};

// The helper itself (its start-up, in-process callers): privileged, and no one's session.
inline Caller helperItself() {
    return Caller{.identity = {}, .admin = true};
}

// What the owner record says.
struct StoredOwner {
    std::optional<std::string> identity; // none recorded
    bool unreadable = false;             // a record is there but cannot be read: trusts nobody

    bool operator==(const StoredOwner&) const = default;
};

// What the helper knows when a command's turn comes. The tunnel's state is asked only when the
// rule needs it (not for administrators, nor for commands that change nothing).
struct CommandFacts {
    std::string_view command;
    const Caller& caller;
    const StoredOwner& owner;
    std::function<bool()> configApplied; // the configuration file is there
    std::function<bool()> tunnelRuns;    // a tunnel service exists that is not stopped
};

// "apply", "up", "down", "remove" and "persist"; every other command is open to all.
bool changesTunnel(std::string_view command);

// Whether the command may run:
// - commands that do not change the tunnel, and administrators: always;
// - a caller of unknown identity: never (nobody could later tell its commands from another's);
// - an unreadable owner record: nobody else;
// - a recorded owner: that owner, and anyone once no configuration is stored and no tunnel
//   runs (nothing of the owner's is left);
// - no owner recorded (a configuration stored by the helper itself or before owners were
//   recorded): anyone while no tunnel runs, nobody else while one does.
bool commandAllowed(const CommandFacts& facts);

} // namespace velmaro
