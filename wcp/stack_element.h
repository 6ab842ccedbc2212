// One element of the WCP parser's stack: a shifted token carries its lexeme in
// text (value empty); a reduced rule carries the value its action left (text
// empty). Elements are plain values, copied by the parser as it shifts.
#pragma once

#include <string>

struct WCPYaccStackElement {
  std::string text;
  std::string value;
};
