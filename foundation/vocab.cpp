#include "foundation/vocab.h"

// Built ahead of every default-priority static object, so that a static
// initialiser elsewhere that copies an entry still sees it.
const str_constants_all str __attribute__((init_priority(101))){};
