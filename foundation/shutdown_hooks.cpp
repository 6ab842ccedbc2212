#include "foundation/shutdown_hooks.h"

// The Unix platform layer defines the same no-op; whichever is linked, the
// call does nothing and succeeds, which is that hook's whole contract here.
__attribute__((weak)) bool PlatformSpecificInitiateShutdown() { return true; }

// Not available yet: the tracked socket readers come with the network layer,
// which brings the real release and removes this one. Before it exists there
// is no tracked socket, so there is nothing to disconnect or wait for.
void* UnblockSocketGetLine(void*) { return nullptr; }
