// The one place where the server wires its layers together: a lower layer
// that needs a service of a higher one declares an upcall table in its
// folder's upcalls.h (foundation/, db/, data/, net/, outgoing/) and
// InstallUpcalls fills every table with the implementations above it.
// The program calls it first thing in main, before anything else runs; test
// and tool executables get it as they load (tests/support/upcalls_at_load.cpp).
// After filling the tables it checks that none is left empty, and stops the
// program naming the one that is.
#pragma once

void InstallUpcalls();
