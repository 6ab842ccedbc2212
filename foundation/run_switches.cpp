/*
 * Holds the process-wide pointer to the run switches, initially null.
 */
#include "foundation/run_switches.h"

tovel_RunSwitches* RunSwitches = nullptr;
