// A set of socket descriptors for waiting on readiness. It keeps the shape of
// the classic select() descriptor set (bit d mod 32 of word d / 32) but grows
// with the largest descriptor, because descriptors above 1023 are normal on a
// busy server; tovel_select waits with poll() and leaves in each set only its
// ready descriptors, as select() does. Not shared between threads.
#pragma once

#include <cstdint>
#include <deque>
#include <set>
#include <vector>

class tovel_fd_set {
 public:
  tovel_fd_set() = default;
  explicit tovel_fd_set(int aDescriptor);
  explicit tovel_fd_set(const std::deque<int>& descriptors);
  tovel_fd_set(const tovel_fd_set&) = delete;
  tovel_fd_set& operator=(const tovel_fd_set&) = delete;

  void clear_set();
  // A negative descriptor writes an assertion line and is not added.
  void add_descriptor_to_set(int aDescriptor);
  void add_descriptor_to_set(const std::deque<int>& descriptors);
  void add_descriptor_to_set(const std::vector<int>& descriptors);
  bool is_in_set(int aDescriptor) const;
  // Fills found (emptied first) with the descriptors of the list that are in
  // the set; one standing twice in the list is found once and notified.
  void check_many_is_in_set(const std::deque<int>& descriptors, std::set<int>& found) const;
  // Every descriptor of the set, ascending.
  std::vector<int> descriptors() const;

 private:
  std::vector<uint32_t> words_;
};

// select() over poll(): waits up to timeout_ms (negative: no limit) until a
// descriptor of the read, write or error set is ready; any set may be null.
// Returns the number of ready (descriptor, set) pairs, 0 on time-out or -1
// with errno set (EBADF for a descriptor that is not open, as select()).
int tovel_select(tovel_fd_set* read, tovel_fd_set* write, tovel_fd_set* error, int timeout_ms);
