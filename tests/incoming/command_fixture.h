// Command mail over the incoming fixture: the people table, the list-to-site
// map and the command words the interpreter needs.
#pragma once

#include "data/cache.h"
#include "incoming_fixture.h"

class CommandMailTest : public IncomingTest {
 protected:
  void SetUp() override {
    IncomingTest::SetUp();
    create_table("people");
    ASSERT_EQ(Cache->refreshListSiteLookup(), tovel_success);
    ASSERT_EQ(Cache->refreshCommandWords(), tovel_success);
  }
};
