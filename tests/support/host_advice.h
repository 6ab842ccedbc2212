// A host whose name resolves to 127.0.0.1 gets the host-name advice first, on
// every run of tovel, and a user other than root the advice to run as root
// before it; both are warnings, and not what the command-line tests look at,
// so they take them off the output.
#pragma once

#include <string>

inline std::string without_host_advice(std::string out) {
  const std::string root = "This program should be run as root.\nError messages after this point are likely due to "
                           "your not running as root.\n==========\n\n\n";
  if (out.rfind(root, 0) == 0) out.erase(0, root.size());
  const std::string first = "Your hostname configuration is currently invalid.\n";
  const std::string last = "To find this machine's IP address, type: ifconfig -a\n\n";
  if (out.rfind(first, 0) != 0) return out;
  size_t end = out.find(last);
  return end == std::string::npos ? out : out.substr(end + last.size());
}
