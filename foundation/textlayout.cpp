#include "foundation/textlayout.h"

// Placeholder until the wrap algorithm is built: the text unchanged.
std::string SimpleWordWrap(const std::string& text, unsigned) { return text; }
