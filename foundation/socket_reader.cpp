/*
 * Guards one process-wide set of descriptors with one bank lock, which each function here takes
 * before it touches the set. Closing walks the set without erasing, so a closed descriptor is
 * still counted until a reader's destructor or a direct removal takes it off.
 */
#include "foundation/socket_reader.h"

#include <set>

#include "foundation/conversions.h"
#include "foundation/debug.h"
#include "foundation/display.h"
#include "foundation/platform_socket.h"
#include "foundation/semaphores.h"
#include "foundation/threads.h"

namespace {

// A function-local static is built on first use, so the set does not depend on the initialisation
// order of other files.
std::set<int>& tracked_sockets() {
  static std::set<int> setTrackedSockets;
  return setTrackedSockets;
}

os_critical_section& tracked_lock() { return bank_lock(&tovel_Semaphores::TrackedSocketsLock); }

}  // namespace

tovel_SocketReader::sleeper tovel_SocketReader::pause = thread_sleep;

tovel_SocketReader::~tovel_SocketReader() {
  // The flag matters because descriptor_ starts as 0, itself a valid descriptor that an unassigned
  // reader must not take off.
  if (assigned_socket == tovel_yes) RemoveSocketToTrack(descriptor_);
}

void tovel_SocketReader::RemoveSocketToTrack(const int& descriptor) {
  semaphore_lock guard(tracked_lock());
  tracked_sockets().erase(descriptor);
}

size_t tovel_SocketReader::GetCountSocketToTrack() {
  semaphore_lock guard(tracked_lock());
  return tracked_sockets().size();
}

void tovel_SocketReader::DisconnectAllTrackedSockets() {
  semaphore_lock guard(tracked_lock());
  const std::set<int>& listed = tracked_sockets();
  if (!listed.empty()) {
    std::string total = ULong2String(static_cast<uint32_t>(listed.size()));
    DisplayMessage("Closing " + total + " sockets that are waiting for data");
    uint32_t number = 0;
    for (int descriptor : listed) {
      ++number;
      TOVEL_TRACE("Closing down socket " + ULong2String(number) + "/" + total +
                  ", socket id: " + Long2String(descriptor));
      CloseSocket(descriptor);
    }
  }
  // Reached for an empty set too, so the call takes its full pause even with nothing to close.
  pause(2);
}
