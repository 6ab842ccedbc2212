// Tracked sockets: the process-wide set of descriptors on which a
// tovel_SocketReader waits for data, so that shutdown can close them all at
// once (DisconnectAllTrackedSockets, then GetCountSocketToTrack). The blocking
// SMTP client makes one reader per message object; its replies come through
// nb_socket, so no reader is ever given a socket and the set stays empty.
// The set is read and changed only under TrackedSocketsLock, which the
// disconnect holds for its whole run, its 2-second pause included.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "foundation/result.h"

class tovel_SocketReader {
 public:
  tovel_SocketReader() = default;
  // Takes the held descriptor, if any, off the tracked set.
  ~tovel_SocketReader();
  tovel_SocketReader(const tovel_SocketReader&) = delete;
  tovel_SocketReader& operator=(const tovel_SocketReader&) = delete;

  static void RemoveSocketToTrack(const int& descriptor);
  static size_t GetCountSocketToTrack();
  // Closes every tracked descriptor (they stay listed), then pauses 2 seconds.
  static void DisconnectAllTrackedSockets();

  // How the disconnect and the wait after it pause (seconds); tests shorten it.
  using sleeper = void (*)(uint32_t seconds);
  static sleeper pause;

 private:
  std::string line_buffer_;
  tovel_result assigned_socket = tovel_no;
  int descriptor_ = 0;
};
