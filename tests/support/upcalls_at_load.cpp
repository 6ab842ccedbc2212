// Test, benchmark and tool executables run with the layers wired as the
// program wires them first thing in main.
#include "app/upcalls.h"

namespace {
[[maybe_unused]] const bool installed = (InstallUpcalls(), true);
}  // namespace
