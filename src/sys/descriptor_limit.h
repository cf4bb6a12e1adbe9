// Room for the descriptors the interface opens (sockets to the helper and the account
// service, files), so that the connections other local users can hold open on the loopback
// server do not use up all of it.
#pragma once

namespace velmaro {

// Raises the soft limit on open descriptors to the hard one (Linux). Windows has no such
// per-process limit on sockets and handles: nothing to do there. Failure is ignored: the
// soft limit then stays as it was.
void raiseDescriptorLimit();

} // namespace velmaro
