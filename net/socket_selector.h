// SocketSelector: a one-pass, zero-wait readiness set over many descriptors
// for the delivery engine's send loop. The loop adds the descriptors that wait
// for their connect to finish or for room to write (a caller may also add
// descriptors that wait for data), calls doSelectNow once, asks IsWriteable /
// IsConnected per session, and drops the selector. One
// poll covers the whole pass, so descriptor numbers are not limited; an error
// on a descriptor reports it ready, so the session's next call meets the
// error. Results are sorted once per pass and looked up by binary search.
// A selector belongs to the thread that made it.
#pragma once

#include <vector>

class SocketSelector {
 public:
  explicit SocketSelector(const unsigned long& capacity);

  void AddToCheckIsReadable(int descriptor);
  void AddToCheckIsWriteable(int descriptor);
  void AddToCheckIsConnected(int descriptor);
  // One poll over every check; does nothing while no check was added.
  void doSelectNow();
  bool IsReadable(int descriptor) const;
  bool IsWriteable(int descriptor) const;
  bool IsConnected(int descriptor) const;

 private:
  unsigned long capacity_;
  std::vector<int> readable_results_;
  std::vector<int> writeable_results_;
  std::vector<int> connected_results_;
  std::vector<int> readable_checks_;
  std::vector<int> writeable_checks_;
  std::vector<int> connected_checks_;
};
