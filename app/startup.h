// The server itself: tovel_Start checks that the installation and the
// database can be used (row files present, every index in agreement with
// its rows after a run that did not stop cleanly, schema not older than the
// program's), fills the server cache, sets up the DNS resolver, loads the
// relay hosts, runs the self-test and starts the four service threads; the
// main thread then runs the SMTP engine's watcher and waits, at the lowest
// priority, until shutdown has been requested and every counted thread has
// ended. A failed check shows its message, waits for Enter (never in daemon
// mode, never past the end of input) and answers false before any thread
// exists. An exception once threads run requests the shutdown and waits for
// every counted thread before answering false, so that nothing the threads
// use is taken down under them.
#pragma once

bool tovel_Start();
