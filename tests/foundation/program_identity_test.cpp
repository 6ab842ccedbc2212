/*
 * Pins the version banner and the schema version text exactly, and checks that each switch reads
 * false until its setter turns it on.
 */
#include <gtest/gtest.h>

#include "foundation/program_identity.h"

TEST(Specific, VersionBannerAndSchemaVersion) {
  EXPECT_EQ(specific::ProgramVersion(), "Tovel Pendrake LINUX version 4.1.2");
  EXPECT_EQ(specific::ProgramDBSchemaVersion(), "41000");
}

TEST(Specific, FlagsStartOffAndFollowTheirSetters) {
  struct Flag {
    const char* name;
    bool (*get)();
    void (*set)(bool);
  } flags[] = {
      {"daemon mode", specific::getDaemonMode, specific::setDaemonMode},
      {"copy to stderr", specific::LogToStdErr, specific::SetLogToStdErr},
      {"mail test", specific::ShouldRunEmailTestMode, specific::SetEmailTestMode},
  };
  // Each flag ends switched off again, so later tests in the process find the state this one began
  // with.
  for (const Flag& f : flags) {
    EXPECT_FALSE(f.get()) << f.name;
    f.set(true);
    EXPECT_TRUE(f.get()) << f.name;
    f.set(false);
    EXPECT_FALSE(f.get()) << f.name;
  }
}
