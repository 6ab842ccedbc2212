// The start-up self-test: a fixed list of cases run once per server start
// against the conversion, line-splitting, regular-expression and mail-encoding
// helpers, as a guard against a broken build or platform. Each case that does
// not give its expected result writes its assertion line, in table order, and
// the next case runs. It changes nothing, never stops the start and always
// returns tovel_success. The mail-filter cases are skipped while the matching
// filter is switched off.
#pragma once

#include "foundation/result.h"

tovel_result test_regexp();
