/*
 * Checks that the global objects are created in two stages and deleted together. The early stage
 * makes Global, Semaphores and AppTimer, the late stage adds the others checked here, and
 * DeleteSingletons must set the checked pointers back to null.
 */
#include <gtest/gtest.h>

#include "app/commandline.h"
#include "app/init.h"
#include "data/cache.h"
#include "db/tablefields.h"
#include "foundation/dates.h"
#include "db/filesystem.h"
#include "foundation/global.h"
#include "foundation/random.h"
#include "foundation/semaphores.h"

TEST(Singletons, CreatedInOrderAndAllNullAfterShutdown) {
  CreateEarlySingletons();
  EXPECT_NE(Global, nullptr);
  EXPECT_NE(Semaphores, nullptr);
  EXPECT_NE(AppTimer, nullptr);
  // Still null here: these two belong to the late stage.
  EXPECT_EQ(File_system, nullptr);
  EXPECT_EQ(Cache, nullptr);
  CreateLateSingletons();
  EXPECT_NE(Cache, nullptr);
  EXPECT_NE(File_system, nullptr);
  EXPECT_NE(Tablefields, nullptr);
  EXPECT_NE(CommandLine, nullptr);
  EXPECT_NE(TovelRandomNumber, nullptr);
  DeleteSingletons();
  EXPECT_EQ(TovelRandomNumber, nullptr);
  EXPECT_EQ(Global, nullptr);
  EXPECT_EQ(Semaphores, nullptr);
  EXPECT_EQ(AppTimer, nullptr);
  EXPECT_EQ(File_system, nullptr);
  EXPECT_EQ(Tablefields, nullptr);
  EXPECT_EQ(CommandLine, nullptr);
  EXPECT_EQ(Cache, nullptr);
}
