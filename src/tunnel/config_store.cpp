/*
 * Stores tunnel configurations as sealed text and reads them back. saveConfig renders the
 * configuration, seals it with the tunnel name as description, writes a temporary file and renames
 * it over the old one. loadConfig derives the name from the path, unseals the file and compares
 * that name with the description; a plain ".conf" file goes straight to the parser.
 */
#include "tunnel/config_store.h"

#include "core/files.h"
#include "core/random.h"
#include "tunnel/config_protect.h"
#include "tunnel/machine_dir.h"

namespace velmaro {

namespace {
bool endsWith(const std::string& s, const std::string& suffix) {
    return s.size() >= suffix.size() &&
           s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// Keeps two writers of one tunnel apart; a failed draw still gives a valid name.
std::string hexToken() {
    return randomHex(8).value_or(std::string(16, '0'));
}
} // namespace

std::string tunnelNameFromPath(const std::string& path) {
    size_t cut = path.find_last_of(pathSeparator() == '\\' ? "\\/" : "/");
    std::string file = cut == std::string::npos ? path : path.substr(cut + 1);
    std::string name;
    if (endsWith(file, kConfigSuffix))
        name = file.substr(0, file.size() - std::string(kConfigSuffix).size());
    else if (endsWith(file, ".conf"))
        name = file.substr(0, file.size() - 5);
    else
        return {};
    // A file called just ".conf" leaves an empty name, so the result is empty whatever the check
    // says. loadConfig takes an empty result as a refusal.
    return validTunnelName(name) ? name : std::string();
}

Status saveConfig(const WgConfig& config) {
    // Checked first, because the name becomes part of the destination path.
    if (!validTunnelName(config.name))
        return fail(std::string("nom de tunnel invalide"));
    auto sealed = protectMachineData(renderWgQuick(config), config.name);
    if (!sealed)
        return fail(sealed.error());
    const std::string dest = configPathFor(config.name);
    // The temporary file sits beside its destination because a rename can only replace a file
    // within one file system.
    const std::string tmp = dest + "." + hexToken() + ".tmp";
    if (auto w = writeFileSynced(tmp, *sealed, 0600); !w) {
        (void)removeFile(tmp);
        return w;
    }
    if (auto r = renameReplaceSynced(tmp, dest); !r) {
        (void)removeFile(tmp);
        return r;
    }
    return {};
}

Result<WgConfig> loadConfig(const std::string& path) {
    const std::string name = tunnelNameFromPath(path);
    if (name.empty())
        return fail(std::string("nom de fichier de configuration invalide"));
    auto sealed = readFile(path);
    if (!sealed)
        return fail(sealed.error());
    std::string text;
    if (endsWith(path, kConfigSuffix)) {
        auto plain = unprotectMachineData(*sealed);
        if (!plain)
            return fail(plain.error());
        // A sealed file renamed to another tunnel's name still decrypts; this comparison is what
        // refuses it.
        if (plain->description != name)
            return fail(std::string("la configuration ne correspond pas au nom du tunnel"));
        text = std::move(plain->data);
    } else {
        text = std::move(*sealed);
    }
    return parseWgQuick(text, name);
}

Status deleteConfig(const std::string& tunnelName) {
    // The name must pass the check before it is used to build the path to delete.
    if (!validTunnelName(tunnelName))
        return fail(std::string("nom de tunnel invalide"));
    return removeFile(configPathFor(tunnelName));
}

} // namespace velmaro
