// The snapshot in French lines, in the words of the window.
#pragma once

#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

namespace velmaro {

// "Protégé", "Non connecté", "Connexion en cours", "Déconnexion en cours", "Trafic bloqué".
std::string tunnelTitle(const nlohmann::json& snapshot);
// The whole status: the title, then the device, the exit address, the profile, the time
// connected and the traffic, each line only when known. `now` in Unix seconds.
std::string statusText(const nlohmann::json& snapshot, int64_t now);
// Bytes as the window writes them: "1,25 Mo".
std::string formatBytes(double bytes);
// Seconds as "hh:mm:ss".
std::string formatDuration(int64_t seconds);

} // namespace velmaro
