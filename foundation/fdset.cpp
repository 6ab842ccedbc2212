/*
 * Keeps descriptors as bits in a vector of 32-bit words and runs a select-style wait by turning
 * sets into poll entries and back. tovel_select reads each given set through descriptors(), merges
 * them into one entry per descriptor, polls, and rewrites the same sets from the results. A set is
 * thus both input and output and must be filled again before the next wait. When the call returns
 * -1, the sets still hold what the caller put in.
 */
#include "foundation/fdset.h"

#include <poll.h>

#include <cerrno>
#include <map>

#include "foundation/debug.h"

namespace {

constexpr int kBitsPerWord = 32;

// Linux select()'s own reading of poll events, so callers see what select()
// would have said: errors and hang-ups count as readable, errors as writable.
constexpr short kReadable = POLLIN | POLLRDNORM | POLLRDBAND | POLLHUP | POLLERR;
constexpr short kWritable = POLLOUT | POLLWRNORM | POLLWRBAND | POLLERR;
constexpr short kExceptional = POLLPRI;

}  // namespace

tovel_fd_set::tovel_fd_set(int aDescriptor) { add_descriptor_to_set(aDescriptor); }

tovel_fd_set::tovel_fd_set(const std::deque<int>& descriptors) { add_descriptor_to_set(descriptors); }

// Zeroes the words but keeps their number, so refilling with descriptors of the same range needs
// no allocation.
void tovel_fd_set::clear_set() { words_.assign(words_.size(), 0); }

void tovel_fd_set::add_descriptor_to_set(int aDescriptor) {
  tovel_assert(aDescriptor >= 0);
  if (aDescriptor < 0) return;
  size_t word = static_cast<size_t>(aDescriptor / kBitsPerWord);
  // Descriptor 70 is bit 6 of word 2, so a set of one word grows to three here, the new words
  // zeroed, before the bit is written.
  if (word >= words_.size()) words_.resize(word + 1, 0);
  words_[word] |= uint32_t{1} << (aDescriptor % kBitsPerWord);
}

void tovel_fd_set::add_descriptor_to_set(const std::deque<int>& descriptors) {
  for (int descriptor : descriptors) add_descriptor_to_set(descriptor);
}

void tovel_fd_set::add_descriptor_to_set(const std::vector<int>& descriptors) {
  for (int descriptor : descriptors) add_descriptor_to_set(descriptor);
}

bool tovel_fd_set::is_in_set(int aDescriptor) const {
  if (aDescriptor < 0) return false;
  size_t word = static_cast<size_t>(aDescriptor / kBitsPerWord);
  // The size test comes first because a descriptor past the last word was never added and has no
  // word to read.
  return word < words_.size() && (words_[word] >> (aDescriptor % kBitsPerWord) & 1) != 0;
}

void tovel_fd_set::check_many_is_in_set(const std::deque<int>& descriptors, std::set<int>& found) const {
  found.clear();
  for (int descriptor : descriptors) {
    if (!is_in_set(descriptor)) continue;
    if (!found.insert(descriptor).second)
      TOVEL_NOTIFY("fdset descriptor was checked twice in check_many_is_in_set()");
  }
}

std::vector<int> tovel_fd_set::descriptors() const {
  std::vector<int> all;
  for (size_t word = 0; word < words_.size(); ++word)
    for (int bit = 0; bit < kBitsPerWord; ++bit)
      if (words_[word] >> bit & 1) all.push_back(static_cast<int>(word) * kBitsPerWord + bit);
  return all;
}

int tovel_select(tovel_fd_set* read, tovel_fd_set* write, tovel_fd_set* error, int timeout_ms) {
  const struct {
    tovel_fd_set* set;
    short asks;
    short answers;
  } kinds[] = {{read, POLLIN, kReadable}, {write, POLLOUT, kWritable}, {error, POLLPRI, kExceptional}};

  // One poll entry per descriptor, asking for every kind of set it is in.
  std::map<int, short> wanted;
  // A new map entry starts at 0, so a descriptor in both the read and write sets ends up with
  // POLLIN | POLLOUT.
  for (const auto& kind : kinds)
    if (kind.set)
      for (int descriptor : kind.set->descriptors()) wanted[descriptor] |= kind.asks;
  std::vector<pollfd> entries;
  entries.reserve(wanted.size());
  for (const auto& [descriptor, events] : wanted) entries.push_back(pollfd{descriptor, events, 0});

  int result = ::poll(entries.data(), entries.size(), timeout_ms);
  if (result < 0) return -1;
  // poll() marks a closed descriptor in its entry instead of failing, so this look comes before
  // any set is cleared.
  for (const pollfd& entry : entries) {
    if (entry.revents & POLLNVAL) {
      errno = EBADF;
      return -1;
    }
  }
  int ready = 0;
  for (const auto& kind : kinds) {
    if (!kind.set) continue;
    kind.set->clear_set();
    for (const pollfd& entry : entries) {
      // poll() reports POLLERR and POLLHUP unasked; without the events test, a descriptor waiting
      // only to write would land in the read set on an error.
      if ((entry.events & kind.asks) && (entry.revents & kind.answers)) {
        kind.set->add_descriptor_to_set(entry.fd);
        ++ready;
      }
    }
  }
  return ready;
}
