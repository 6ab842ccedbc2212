// The clock the moderate command reads for its time action (the local date
// and time of now); tests set a moment of their own and put it back.
#pragma once

#include "foundation/dates.h"

extern os_time_and_date (*ModerateCommandClock)();
