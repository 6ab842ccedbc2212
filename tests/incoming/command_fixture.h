// Command mail over the incoming fixture: the people table, the list-to-site
// map and the command words the interpreter needs, and a setter of list columns.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "data/cache.h"
#include "incoming_fixture.h"

class CommandMailTest : public IncomingTest {
 public:
  using Columns = std::vector<std::pair<std::string, std::string>>;

 protected:
  void SetUp() override {
    IncomingTest::SetUp();
    create_table("people");
    ASSERT_EQ(Cache->refreshListSiteLookup(), tovel_success);
    ASSERT_EQ(Cache->refreshCommandWords(), tovel_success);
  }

  // Writes the given columns of the list; the others keep their values.
  static void list_settings(const std::string& name, const Columns& columns) {
    tovel_Lists row;
    row.setName(name);
    ASSERT_EQ(row.retrieveFromName(), tovel_success);
    tovel_StringMap values;
    row.getAll(values);
    for (const auto& [column, value] : columns) values[column] = value;
    row.setAll(values);
    ASSERT_EQ(row.updateDatabase(), tovel_success);
  }
};
