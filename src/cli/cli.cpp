/*
 * Turns the command-line arguments into requests to the interface and an exit code. runCli answers
 * help, version and open by itself, then checks the command and its operands before it reaches the
 * interface, so a usage error starts no program. It then reads one snapshot, refuses commands that
 * need a paired device, and hands context, arguments, link and snapshot to the handler as a Run.
 * Handlers that act post a request, let outcome turn the reply into a message and a code, and read
 * the state again where they need what the action changed.
 */
#include "cli/cli.h"

#include <algorithm>
#include <chrono>
#include <functional>
#include <iostream>
#include <map>
#include <thread>

#include "cli/interface_link.h"
#include "cli/json_read.h"
#include "cli/status_text.h"
#include "core/version.h"
#include "store/store.h"
#include "sys/process.h"
#include "sys/self_exe.h"

namespace velmaro {

namespace {
using json = nlohmann::json;
using namespace std::chrono_literals;

// Pairing, connecting and the connection test wait on the account service and the tunnel.
constexpr auto kActionLimit = 150s;
// Counts from the moment the connect post has succeeded, so it comes on top of the time that post
// took.
constexpr auto kConnectWait = 90s;
// The statistics loop reads the tunnel every second.
constexpr auto kOffGrace = 5s;
constexpr auto kOffWait = 5s;
constexpr auto kQuitWait = 15s;

// Operands keep their order and leave out the command: "settings autostart on" gives the command
// settings with the operands autostart and on.
struct Invocation {
    std::string command;
    std::vector<std::string> operands;
    bool json = false;
    bool noWait = false;
};

// Holds references to runCli's locals, so a handler must not keep it past its return. The snapshot
// was read before the handler ran and does not follow an action; call link.state() for what came
// after.
struct Run {
    const CliContext& ctx;
    const Invocation& inv;
    const InterfaceLink& link;
    const json& snapshot;
};

// Whole seconds since the Unix epoch; statusText subtracts the tunnel's "since" from it, so the
// two must share unit and clock.
int64_t unixNow() {
    return std::chrono::duration_cast<std::chrono::seconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

bool paired(const json& snapshot) {
    return isTrue(snapshot, "paired");
}

// The general sentence makes sure that a refusal without an error text still prints something.
std::string errorOf(const json& reply) {
    auto e = textOf(reply, "error");
    return e.empty() ? "l'opération a échoué" : e;
}

// Prints the reply's error and gives the failure code, or prints `done` on success.
int outcome(const Run& r, const Result<json>& reply, const std::string& done) {
    // A call that gave no JSON object ends with 4; a reply whose "ok" is not the boolean true ends
    // with 1.
    if (!reply) {
        r.ctx.err << "velmaro : " << reply.error().text << "\n";
        return kExitUnreachable;
    }
    if (!isTrue(*reply, "ok")) {
        r.ctx.err << errorOf(*reply) << "\n";
        return kExitFailed;
    }
    // An empty text prints nothing on success, which lets a caller check the reply and go on with
    // its own steps.
    if (!done.empty())
        r.ctx.out << done << "\n";
    return kExitOk;
}

int simpleAction(const Run& r, const std::string& action, const json& body,
                 const std::string& done) {
    return outcome(r, r.link.post(action, body, kActionLimit), done);
}

// An unpaired device still gets its status printed, in either format, but the exit code is 3
// instead of 0.
int status(const Run& r) {
    if (r.inv.json)
        r.ctx.out << r.snapshot.dump(2) << "\n";
    else
        r.ctx.out << statusText(r.snapshot, unixNow());
    return paired(r.snapshot) ? kExitOk : kExitNotPaired;
}

// Empty when the snapshot has no tunnel object or its state is not text, so it then equals none of
// the states compared below.
std::string tunnelState(const json& snapshot) {
    return textOf(memberOf(snapshot, "tunnel"), "state");
}

std::string tunnelError(const json& snapshot) {
    return textOf(memberOf(snapshot, "tunnel"), "error");
}

// Waits for "on", or for the end of the attempt: an error recorded, the leak block, or the
// tunnel still off once the statistics loop has had time to see it run.
int awaitProtection(const Run& r) {
    // steady_clock is monotonic, so a change of the system time neither shortens nor stretches the
    // wait.
    const auto start = std::chrono::steady_clock::now();
    while (std::chrono::steady_clock::now() < start + kConnectWait) {
        auto s = r.link.state();
        if (!s) {
            r.ctx.err << "velmaro : " << s.error().text << "\n";
            return kExitUnreachable;
        }
        const auto state = tunnelState(*s);
        // Tested before the error, so a tunnel that is on counts as success even if an error text
        // is still recorded.
        if (state == "on") {
            r.ctx.out << statusText(*s, unixNow());
            return kExitOk;
        }
        // A poll 2 s after the start that reads "off" goes on; one at 6 s ends the attempt, being
        // past the 5 s grace.
        const bool stillOff =
            state == "off" && std::chrono::steady_clock::now() > start + kOffGrace;
        if (!tunnelError(*s).empty() || isTrue(*s, "blocked") || stillOff ||
            state == "disconnecting") {
            auto e = tunnelError(*s);
            r.ctx.err << (e.empty() ? "La connexion a été interrompue." : e) << "\n";
            return kExitFailed;
        }
        std::this_thread::sleep_for(300ms);
    }
    r.ctx.err << "La connexion n'est pas établie : le serveur VPN ne répond pas.\n";
    return kExitFailed;
}

// Waits until the snapshot no longer shows the tunnel, which the statistics loop notices.
int disconnect(const Run& r) {
    // kExitOk is 0, so this returns early just on a failure, which outcome has already printed.
    if (int code = simpleAction(r, "disconnect", json::object(), ""); code)
        return code;
    const auto deadline = std::chrono::steady_clock::now() + kOffWait;
    // The accepted post settles the exit code. The loop merely gives the snapshot time to show
    // "off", and an unreadable state ends it too.
    for (;;) {
        auto s = r.link.state();
        if (!s || tunnelState(*s) == "off" || std::chrono::steady_clock::now() > deadline)
            break;
        std::this_thread::sleep_for(200ms);
    }
    r.ctx.out << "Déconnecté.\n";
    return kExitOk;
}

int connect(const Run& r) {
    if (tunnelState(r.snapshot) == "on") {
        r.ctx.out << "Déjà protégé.\n";
        return kExitOk;
    }
    if (r.inv.noWait) {
        // send reports whether the request was written, so a refusal by the interface is not seen
        // here.
        if (auto s = r.link.send("connect", json::object()); !s) {
            r.ctx.err << "velmaro : " << s.error().text << "\n";
            return kExitUnreachable;
        }
        r.ctx.out << "Connexion en cours...\n";
        return kExitOk;
    }
    // An ok reply is not yet taken as a working tunnel; awaitProtection decides that from fresh
    // snapshots.
    if (int code = outcome(r, r.link.post("connect", json::object(), kActionLimit), ""); code)
        return code;
    return awaitProtection(r);
}

int pair(const Run& r) {
    // operands[0] exists because the command table demands exactly one operand for "pair".
    auto reply = r.link.post("pair", {{"code", r.inv.operands[0]}}, kActionLimit);
    if (int code = outcome(r, reply, ""); code)
        return code;
    // r.snapshot predates the pairing, so the device's name needs a fresh read. If that read
    // fails, the pairing still counts and the name is left out.
    auto s = r.link.state();
    std::string name = s ? textOf(memberOf(*s, "device"), "name") : "";
    r.ctx.out << "Appareil associé" << (name.empty() ? "" : " : " + name) << ".\n";
    return kExitOk;
}

// Gives a reference into the snapshot, which must outlive it, or to a static empty array when the
// list is absent or not an array, so callers can iterate without a check.
const json& profiles(const json& snapshot) {
    static const json none = json::array();
    const json& list = memberOf(memberOf(snapshot, "server"), "profiles");
    return list.is_array() ? list : none;
}

int profile(const Run& r) {
    const json& list = profiles(r.snapshot);
    if (!r.inv.operands.empty()) {
        const auto& id = r.inv.operands[0];
        auto known =
            std::ranges::any_of(list, [&](const json& p) { return textOf(p, "id") == id; });
        // An empty list means that the profiles are not known yet, so the id is passed on and the
        // interface's reply decides. With a list, an id missing from it is refused here as a usage
        // error.
        if (!list.empty() && !known) {
            r.ctx.err << "Profil inconnu : " << id << " (voir « velmaro profile »).\n";
            return kExitUsage;
        }
        return simpleAction(r, "profile", {{"profile", id}}, "Filtrage mis à jour");
    }
    if (r.inv.json) {
        r.ctx.out << list.dump(2) << "\n";
        return kExitOk;
    }
    // The JSON form has already returned, with [] and code 0 for an empty list; the text form
    // treats that as a failure.
    if (list.empty()) {
        r.ctx.err << "Les profils de filtrage ne sont pas encore connus : le service n'a pas "
                     "encore répondu.\n";
        return kExitFailed;
    }
    const auto current = textOf(memberOf(r.snapshot, "server"), "profile");
    for (const auto& p : list) {
        // textOf would read the id and label of such an entry as empty and leave a line with
        // nothing but the separator.
        if (!p.is_object())
            continue;
        const auto id = textOf(p, "id");
        r.ctx.out << (id == current ? "* " : "  ") << id << " : " << textOf(p, "label");
        if (auto t = textOf(p, "text"); !t.empty())
            r.ctx.out << " (" << t << ")";
        r.ctx.out << "\n";
    }
    return kExitOk;
}

int diagnose(const Run& r) {
    auto reply = r.link.post("diag", json::object(), kActionLimit);
    if (!reply || !isTrue(*reply, "ok")) {
        // Both cases end in outcome, which gives 4 without a reply and 1 for a reply that is not
        // ok. The extra line introduces the error text of the second.
        if (reply)
            r.ctx.err << "Test impossible\n";
        return outcome(r, reply, "");
    }
    const json& listed = memberOf(*reply, "results");
    // A value that is not an array becomes an empty one, so the output and the loop below have one
    // shape to handle.
    const json results = listed.is_array() ? listed : json::array();
    if (r.inv.json)
        r.ctx.out << results.dump(2) << "\n";
    // An empty list starts as false, so a test without results does not pass. One failed entry is
    // enough: true, false, true gives code 1.
    bool allOk = !results.empty();
    for (const auto& res : results) {
        const bool ok = isTrue(res, "ok");
        allOk = allOk && ok;
        if (!r.inv.json)
            r.ctx.out << (ok ? "OK : " : "Échec : ") << textOf(res, "name") << "\n    "
                      << textOf(res, "detail") << "\n";
    }
    return allOk ? kExitOk : kExitFailed;
}

// "cli" is what the user types; "member" is the key both read from the snapshot's settings and
// posted back on a change.
struct SettingName {
    const char* cli;
    const char* member;
    const char* label;
};
constexpr SettingName kSettings[] = {
    {"auto-connect", "auto_connect", "Connexion automatique"},
    {"stay-connected", "stay_connected", "Rester connecté"},
    {"autostart", "start_with_windows", "Démarrage avec la session"},
};

// The setting a change names, or null when the operands are not "NAME on|off".
const SettingName* settingNamed(const Invocation& inv) {
    if (inv.operands.size() != 2 || (inv.operands[1] != "on" && inv.operands[1] != "off"))
        return nullptr;
    auto it = std::ranges::find_if(kSettings,
                                   [&](const SettingName& n) { return inv.operands[0] == n.cli; });
    // Points into the constant table, so the result stays valid after the call.
    return it == std::end(kSettings) ? nullptr : &*it;
}

int settings(const Run& r) {
    if (r.inv.operands.empty()) {
        const json& s = memberOf(r.snapshot, "settings");
        // Without a settings object this prints null, while the text form below shows each setting
        // as "non".
        if (r.inv.json) {
            r.ctx.out << s.dump(2) << "\n";
            return kExitOk;
        }
        for (const auto& n : kSettings)
            r.ctx.out << n.label << " (" << n.cli << ") : " << (isTrue(s, n.member) ? "oui" : "non")
                      << "\n";
        return kExitOk;
    }
    // Not null here: runCli refuses operands that settingNamed rejects before it calls this
    // handler. The same check guarantees that operands[1] exists and is "on" or "off".
    const auto* it = settingNamed(r.inv);
    const bool on = r.inv.operands[1] == "on";
    return simpleAction(r, "settings", {{it->member, on}},
                        std::string(it->label) + (on ? " : oui" : " : non"));
}

int quitInterface(const Run& r) {
    if (int code = simpleAction(r, "quit", json::object(), ""); code)
        return code;
    const auto deadline = std::chrono::steady_clock::now() + kQuitWait;
    // An ok reply is not the end: the interface counts as closed once its port refuses the
    // connection.
    while (r.link.listening()) {
        if (std::chrono::steady_clock::now() > deadline) {
            r.ctx.err << "L'application VELMARO VPN ne s'est pas fermée.\n";
            return kExitFailed;
        }
        std::this_thread::sleep_for(200ms);
    }
    r.ctx.out << "VELMARO VPN est fermé.\n";
    return kExitOk;
}

// The operand bounds are inclusive. needsPairing makes runCli refuse with code 3 before run is
// called.
struct Command {
    size_t minOperands = 0;
    size_t maxOperands = 0;
    bool needsPairing = false;
    std::function<int(const Run&)> run;
};

// Built on the first call and constant afterwards, so the iterator and reference that runCli takes
// stay valid. A command that must work on an unpaired device, such as "status" or "pair", has
// needsPairing false.
const std::map<std::string, Command>& commands() {
    static const std::map<std::string, Command> table = {
        {"status", {0, 0, false, status}},
        {"connect", {0, 0, true, connect}},
        {"disconnect", {0, 0, true, disconnect}},
        {"pair", {1, 1, false, pair}},
        {"unpair",
         {0, 0, true,
          [](const Run& r) {
              return simpleAction(r, "unpair", json::object(), "Appareil dissocié.");
          }}},
        {"rotate",
         {0, 0, true,
          [](const Run& r) {
              return simpleAction(r, "rotate", json::object(), "Changement d'adresse demandé.");
          }}},
        {"profile", {0, 1, true, profile}},
        {"test", {0, 0, false, diagnose}},
        {"settings", {0, 2, false, settings}},
        {"quit", {0, 0, false, quitInterface}},
        {"open", {0, 0, false, nullptr}}, // runs before the interface is reached
    };
    return table;
}

// Options may come anywhere; "--" ends them (a pairing code that starts with "-").
std::optional<Invocation> parse(const std::vector<std::string>& args, std::ostream& err) {
    Invocation inv;
    bool options = true;
    // The first argument that is not an option is the command, the later ones are operands. "pair
    // -- -X7" gives "pair" with the operand "-X7"; without the "--" the same text is refused as an
    // unknown option.
    for (const auto& a : args) {
        if (options && a == "--") {
            options = false;
        } else if (options && a == "--json") {
            inv.json = true;
        } else if (options && a == "--no-wait") {
            inv.noWait = true;
        } else if (options && a.starts_with("-")) {
            err << "velmaro : option inconnue : " << a << "\n";
            return std::nullopt;
        } else if (inv.command.empty()) {
            inv.command = a;
        } else {
            inv.operands.push_back(a);
        }
    }
    return inv;
}

// Code 0 tells that the process was started, not that a window appeared.
int openWindow(const CliContext& ctx) {
    // A second start of the program opens the running interface's window, or starts one.
    if (auto s = startDetached(ctx.program, {}, {.output = Output::Discard}); !s) {
        ctx.err << "velmaro : " << s.error().text << "\n";
        return kExitUnreachable;
    }
    return kExitOk;
}
} // namespace

int runCli(const std::vector<std::string>& args, const CliContext& ctx) {
    // Looked for before parse, which would refuse both options as unknown. Help that was asked for
    // goes to out with 0; a call without arguments prints the same text to err with 2.
    if (args.empty() || std::ranges::find(args, "--help") != args.end() ||
        std::ranges::find(args, "-h") != args.end() || args[0] == "help") {
        (args.empty() ? ctx.err : ctx.out) << kUsage;
        return args.empty() ? kExitUsage : kExitOk;
    }
    if (args[0] == "--version") {
        ctx.out << "velmaro " << kVersion << "\n";
        return kExitOk;
    }
    auto inv = parse(args, ctx.err);
    if (!inv)
        return kExitUsage;
    // The table entry for "open" has no function, so it must not get as far as cmd.run: without
    // operands it returns here, and with operands the count check below refuses it.
    if (inv->command == "open" && inv->operands.empty())
        return openWindow(ctx);
    auto it = commands().find(inv->command);
    if (it == commands().end()) {
        ctx.err << "velmaro : commande inconnue : " << inv->command << " (voir velmaro --help)\n";
        return kExitUsage;
    }
    const Command& cmd = it->second;
    // The count check alone would accept "settings autostart", as one operand lies within 0 to 2,
    // and the handler would then read operands[1] past the end.
    if (inv->command == "settings" && !inv->operands.empty() && !settingNamed(*inv)) {
        ctx.err << "Usage : velmaro settings [auto-connect|stay-connected|autostart on|off]\n";
        return kExitUsage;
    }
    if (inv->operands.size() < cmd.minOperands || inv->operands.size() > cmd.maxOperands) {
        ctx.err << "velmaro : nombre d'arguments incorrect pour " << inv->command
                << " (voir velmaro --help)\n";
        return kExitUsage;
    }
    // Quitting never starts the interface only to end it.
    auto link = inv->command == "quit" ? InterfaceLink::running(ctx.dataDir)
                                       : InterfaceLink::reach(ctx.dataDir, ctx.program);
    if (!link) {
        if (inv->command == "quit") {
            ctx.out << "L'application VELMARO VPN n'est pas lancée.\n";
            return kExitOk;
        }
        ctx.err << "velmaro : " << link.error().text << "\n";
        return kExitUnreachable;
    }
    // The link holds an address and no state, so the snapshot for the pairing check and the
    // handler is read here.
    auto snapshot = link->state();
    if (!snapshot) {
        ctx.err << "velmaro : " << snapshot.error().text << "\n";
        return kExitUnreachable;
    }
    if (cmd.needsPairing && !paired(*snapshot)) {
        ctx.err << "Cet appareil n'est pas associé. Associez-le avec « velmaro pair CODE ».\n";
        return kExitNotPaired;
    }
    return cmd.run(Run{ctx, *inv, *link, *snapshot});
}

int runCliMain(const std::vector<std::string>& args) {
    std::string program; // empty when unknown: starting it then fails with a message
    if (auto self = selfExePath())
        if (auto beside = interfaceProgramBeside(*self))
            program = *beside;
    CliContext ctx{
        .dataDir = userDataDir(), .program = program, .out = std::cout, .err = std::cerr};
    int code = runCli(args, ctx);
    std::cout.flush();
    std::cerr.flush();
    return code;
}

} // namespace velmaro
