// The per-user data directory's rule, for another process's environment too.
#pragma once

#include <functional>
#include <string>

namespace velmaro {

// The data directory of a process whose environment `env` reads (empty when unset) and whose
// owner's home folder in the user database is `home`: $VELMARO_DATA (test builds only), else
// $XDG_DATA_HOME/velmaro-vpn, else $HOME/.local/share/velmaro-vpn, else `home`'s.
std::string userDataDirFrom(const std::function<std::string(const char*)>& env,
                            const std::string& home);

} // namespace velmaro
