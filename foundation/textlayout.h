// Text layout and repair: line ends, word wrap, reply quoting, URL parts and
// the repair of text before it is stored.
#pragma once

#include <string>

std::string SimpleWordWrap(const std::string& text, unsigned width);
