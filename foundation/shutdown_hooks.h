// The release, at shutdown, of every thread blocked reading a line from a
// socket: the sockets that socket readers wait on are disconnected, and
// while any is still tracked the release waits up to 5 seconds for them.
#pragma once

void* UnblockSocketGetLine(void* ignored);
