#include "foundation/display.h"
#include "foundation/specific.h"

int main() {
  DisplayMessage(specific::ProgramVersion());
  return 0;
}
