// The table built-ins of the grammar before the table classes they call exist:
// each answers in $err that its word is not available yet and yields "".
// The lines of a family that is built (WCP_BUILT) are left out here.
#include "wcp/interpreter.h"

void WCPYaccClass::BuiltinNotAvailable(const char* word) {
  SetError(std::string(word) + " is not available yet.");
}

#define WCP_BUILTIN(method, word) \
  void WCPYaccClass::method() { BuiltinNotAvailable(word); }
#define WCP_BUILT(method, word)
#include "wcp/builtin_words.inc"
#undef WCP_BUILT
#undef WCP_BUILTIN
