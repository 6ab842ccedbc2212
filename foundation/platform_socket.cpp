/*
 * Wraps the POSIX calls on a socket descriptor. A failed system call leaves its reason in errno,
 * so getLastSocketError must run on the same thread before another call overwrites it.
 */
#include "foundation/platform_socket.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "foundation/debug.h"

void PlatformSpecificNonblocking(int descriptor) {
  int flags = ::fcntl(descriptor, F_GETFL, 0);
  // F_SETFL replaces the whole flag set, so the flags just read are passed back along with
  // O_NONBLOCK.
  int retval = flags < 0 ? flags : ::fcntl(descriptor, F_SETFL, flags | O_NONBLOCK);
  tovel_assert(retval == 0);
}

ssize_t socket_send(int descriptor, const void* bytes, size_t length) {
  return ::send(descriptor, bytes, length, 0);
}

ssize_t socket_recv(int descriptor, void* buffer, size_t size) { return ::recv(descriptor, buffer, size, 0); }

bool socket_scatter_send(int descriptor, const std::vector<ScatterBuffer>& Buffer, size_t BufferIndex,
                         size_t BuffersToSend, uint32_t& bytes_sent) {
  bytes_sent = 0;
  bool fits = BufferIndex <= Buffer.size() && BuffersToSend <= Buffer.size() - BufferIndex;
  if (!fits) {
    // Spelled out rather than computed: the sum itself may wrap around.
    tovel_assertion_failed("BuffersToSend + BufferIndex <= Buffer.size()", __FILE__, __LINE__);
    return false;
  }
  ssize_t written = ::writev(descriptor, Buffer.data() + BufferIndex, static_cast<int>(BuffersToSend));
  if (written < 0) return false;
  // A short write is a success too, so the caller must compare bytes_sent with the length it asked
  // for.
  bytes_sent = static_cast<uint32_t>(written);
  return true;
}

bool CloseSocket(int descriptor) { return ::close(descriptor) == 0; }

int getLastSocketError() { return errno; }
