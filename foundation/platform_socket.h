// The thin socket primitives under the network code: one system call each,
// with the system's own result. socket_scatter_send never reads past the end
// of the buffer vector: a run of buffers that does not fit writes its
// assertion line and sends nothing.
#pragma once

#include <sys/types.h>
#include <sys/uio.h>

#include <cstddef>
#include <cstdint>
#include <vector>

// One element of a gathered write: start address and length in bytes.
using ScatterBuffer = struct iovec;

void PlatformSpecificNonblocking(int descriptor);
ssize_t socket_send(int descriptor, const void* bytes, size_t length);
ssize_t socket_recv(int descriptor, void* buffer, size_t size);
bool socket_scatter_send(int descriptor, const std::vector<ScatterBuffer>& Buffer, size_t BufferIndex,
                         size_t BuffersToSend, uint32_t& bytes_sent);
bool CloseSocket(int descriptor);
int getLastSocketError();
