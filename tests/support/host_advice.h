// A host whose name resolves to 127.0.0.1 gets the host-name advice first, on
// every run of tovel; it is a warning, and not what the command-line tests
// look at, so they take it off the output.
#pragma once

#include <string>

inline std::string without_host_advice(const std::string& out) {
  const std::string first = "Your hostname configuration is currently invalid.\n";
  const std::string last = "To find this machine's IP address, type: ifconfig -a\n\n";
  if (out.rfind(first, 0) != 0) return out;
  size_t end = out.find(last);
  return end == std::string::npos ? out : out.substr(end + last.size());
}
