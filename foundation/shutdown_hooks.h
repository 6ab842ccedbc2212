// The release, at shutdown, of every thread blocked reading a line from a
// socket (it disconnects those sockets and waits up to 5 seconds for them).
// Until the socket readers exist no thread can be blocked in one, and the
// release has nothing to do; the socket layer replaces it.
#pragma once

void* UnblockSocketGetLine(void* ignored);
