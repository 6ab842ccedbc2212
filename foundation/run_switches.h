// The run switches of the command line: which services a server run starts
// and whether the statistics report takes its long form. The option pass
// sets them before any command runs; the subsystems they steer read them
// without a lock afterwards.
#pragma once

struct tovel_RunSwitches {
  unsigned char moreStats = 0;
  unsigned char runWcpServer = 1;
  unsigned char runIncoming = 1;
  unsigned char runIndexer = 1;
  unsigned char runSmtpServer = 1;
  unsigned char runNntpServer = 1;
  unsigned char runScheduler = 1;
  unsigned char mailTest = 0;
  unsigned char noPid = 0;
};

// The switches of the command line in use (app/commandline.h); null while
// there is none, as in tools and tests that make none, and each reader then
// takes its own default.
extern tovel_RunSwitches* RunSwitches;
