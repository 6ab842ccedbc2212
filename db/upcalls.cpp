/*
 * Gives the storage layer's upcall pointers their single shared definition.
 */
#include "db/upcalls.h"

tovel_DbUpcalls DbUpcalls;
