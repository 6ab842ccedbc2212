// The header block of one e-mail message in memory: parsed from header text,
// asked about single headers, edited, and rendered back as text.
// Names match without regard to ASCII letter case everywhere; the block keeps
// every value of a name in the order added, and renders all values of a name
// together at the place where the name was first seen, spelled as it was
// spelled then. Continuation lines of a folded header stay inside its value,
// joined with CR LF. Nothing is unfolded, decoded or trimmed.
// A plain value class: no locks, no storage; one thread at a time.
#pragma once

#include <map>
#include <string>

#include "foundation/stringlists.h"

class tovel_mail_header {
 public:
  tovel_mail_header() = default;
  explicit tovel_mail_header(const std::string& header);

  // The first value of the name, or "" when absent.
  std::string get(const std::string& name) const;
  // Appends every value of the name in stored order; values is not emptied.
  void get(const std::string& name, deqString& values) const;
  bool exists(const std::string& name) const;
  // Replaces the first value of the name, or adds the header at the end.
  void set(const std::string& name, const std::string& value);
  // One more value under the name; earlier values stay.
  void append(const std::string& name, const std::string& value);
  void deleteKey(const std::string& name);
  // Removes every header named in the text, one name per line; colons in a
  // line are ignored, so "Received:" and "received" name the same header.
  void DeleteMany(const std::string& names);
  // Whether any value of the name holds the text (case-sensitive).
  bool substringExists(const std::string& name, const std::string& text) const;
  // One "Name: value" line per value, LF-terminated, trailing white space of
  // the whole text removed.
  std::string getHeader() const;
  void ParseMessageHeader(const std::string& header);
  void clear();

 private:
  // Lower-cased name to value; equal keys keep their insertion order.
  std::multimap<std::string, std::string> values_;
  // Each name once, as first written.
  deqString names_;
};
