/*
 * Defines the single table through which send jobs reach incoming mail.
 */
#include "outgoing/upcalls.h"

tovel_OutgoingUpcalls OutgoingUpcalls;
