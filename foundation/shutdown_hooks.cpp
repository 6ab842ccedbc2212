#include "foundation/shutdown_hooks.h"

// Not available yet: the tracked socket readers come with the network layer,
// which brings the real release and removes this one. Before it exists there
// is no tracked socket, so there is nothing to disconnect or wait for.
void* UnblockSocketGetLine(void*) { return nullptr; }
