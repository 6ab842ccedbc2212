/*
 * Asks poll once, without waiting, which of many descriptors are ready. Descriptors are collected
 * in three check lists, doSelectNow turns these into one poll array and files the ready ones into
 * three result lists, and the Is... queries search those. Before doSelectNow has run, every query
 * answers false.
 */
#include "net/socket_selector.h"

#include <poll.h>

#include <algorithm>

#include "foundation/debug.h"

namespace {

// Poll reports these in revents without being asked, so they are tested for but not requested.
constexpr short kErrorEvents = POLLERR | POLLHUP | POLLNVAL;

// Appends each check of one list to entries with the given events.
void add_entries(std::vector<pollfd>& entries, const std::vector<int>& checks, short events) {
  for (int descriptor : checks) entries.push_back(pollfd{descriptor, events, 0});
}

// Finished, successfully or not. The pending error itself is left unread:
// reading SO_ERROR clears it, and the batch connect check that follows must
// still find it to mark the socket failed. A failed connect shows as an
// error event.
bool connect_finished(const pollfd& entry) {
  return (entry.revents & (POLLRDNORM | POLLWRNORM | kErrorEvents)) != 0;
}

// Works only on a sorted list, which doSelectNow provides at its end.
bool holds(const std::vector<int>& sorted, int descriptor) {
  return std::binary_search(sorted.begin(), sorted.end(), descriptor);
}

}  // namespace

// The capacity only reserves room; adding more descriptors than that still works.
SocketSelector::SocketSelector(const unsigned long& capacity) : capacity_(capacity) {
  for (std::vector<int>* list : {&readable_results_, &writeable_results_, &connected_results_, &readable_checks_,
                                 &writeable_checks_, &connected_checks_})
    list->reserve(capacity_);
}

void SocketSelector::AddToCheckIsReadable(int descriptor) { readable_checks_.push_back(descriptor); }

void SocketSelector::AddToCheckIsWriteable(int descriptor) { writeable_checks_.push_back(descriptor); }

void SocketSelector::AddToCheckIsConnected(int descriptor) { connected_checks_.push_back(descriptor); }

void SocketSelector::doSelectNow() {
  if (readable_checks_.empty() && writeable_checks_.empty() && connected_checks_.empty()) return;
  std::vector<pollfd> entries;
  entries.reserve(readable_checks_.size() + writeable_checks_.size() + connected_checks_.size());
  add_entries(entries, readable_checks_, POLLRDNORM);
  add_entries(entries, writeable_checks_, POLLWRNORM);
  add_entries(entries, connected_checks_, POLLRDNORM | POLLWRNORM);
  // After a failed poll the result lists get nothing new, so this pass makes no descriptor ready.
  if (::poll(entries.data(), entries.size(), 0) < 0) {
    TOVEL_NOTIFY("Poll() call failed!");
    return;
  }
  // The entries lie in the order they were added, so the position alone tells the list. With 2
  // readable, 3 writeable and 1 connect check, entries 0 to 1, 2 to 4 and 5 belong to them. A
  // descriptor in two lists has two entries and is judged separately in each.
  size_t at = 0;
  for (; at < readable_checks_.size(); ++at)
    if (entries[at].revents & (POLLRDNORM | kErrorEvents)) readable_results_.push_back(entries[at].fd);
  for (size_t end = at + writeable_checks_.size(); at < end; ++at)
    if (entries[at].revents & (POLLWRNORM | kErrorEvents)) writeable_results_.push_back(entries[at].fd);
  for (; at < entries.size(); ++at)
    if (connect_finished(entries[at])) connected_results_.push_back(entries[at].fd);
  for (std::vector<int>* results : {&readable_results_, &writeable_results_, &connected_results_})
    std::sort(results->begin(), results->end());
}

bool SocketSelector::IsReadable(int descriptor) const { return holds(readable_results_, descriptor); }
bool SocketSelector::IsWriteable(int descriptor) const { return holds(writeable_results_, descriptor); }
bool SocketSelector::IsConnected(int descriptor) const { return holds(connected_results_, descriptor); }
