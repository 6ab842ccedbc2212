/*
 * Disconnects the tracked sockets, then gives those still counted a bounded time to finish.
 */
#include "foundation/shutdown_hooks.h"

#include "foundation/conversions.h"
#include "foundation/display.h"
#include "foundation/socket_reader.h"

void* UnblockSocketGetLine(void*) {
  tovel_SocketReader::DisconnectAllTrackedSockets();
  size_t still_tracked = tovel_SocketReader::GetCountSocketToTrack();
  if (still_tracked == 0) return nullptr;
  DisplayMessage("Waiting " + ULong2String(5) + " seconds for " +
                 ULong2String(static_cast<uint32_t>(still_tracked)) + " TCP/IP connections to finish.");
  // The count is checked before each pause, so no further pause follows once it reaches zero.
  for (int round = 0; round < 5; ++round)
    if (tovel_SocketReader::GetCountSocketToTrack() != 0) tovel_SocketReader::pause(1);
  return nullptr;
}
