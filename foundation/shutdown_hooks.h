// The calls that a shutdown request makes into other layers: the platform's
// own shutdown hook (does nothing on Unix) and the release of every thread
// blocked reading a line from a socket (waits up to 5 seconds for them).
// Until the socket readers exist no thread can be blocked in one, and the
// release has nothing to do; the socket layer replaces it.
#pragma once

bool PlatformSpecificInitiateShutdown();
void* UnblockSocketGetLine(void* ignored);
