// The table built-ins of the grammar before the table classes they call exist:
// each answers in $err that its word is not available yet and yields "".
#include "wcp/interpreter.h"

void WCPYaccClass::BuiltinNotAvailable(const char* word) {
  SetError(std::string(word) + " is not available yet.");
}

#define WCP_BUILTIN(method, word) \
  void WCPYaccClass::method() { BuiltinNotAvailable(word); }
#include "wcp/builtin_words.inc"
#undef WCP_BUILTIN
