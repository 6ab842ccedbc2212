// Rows written with the engine itself, past the storage layer (which would
// repair control characters and refuse what the row classes refuse): the
// shapes an old or damaged database holds. The table's index is kept current.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "xbase/index.h"
#include "xbase/xbase.h"

using PlantedColumns = std::vector<std::pair<std::string, std::string>>;

inline void plant_row(const std::string& path, const PlantedColumns& columns, bool deleted = false) {
  using xbase::Status;
  xbase::Table table;
  ASSERT_EQ(table.open(path, xbase::OpenMode::shared), Status::ok) << path;
  ASSERT_EQ(xbase::attach_index(table), Status::ok);
  ASSERT_EQ(table.append_start(), Status::ok);
  for (const auto& [name, value] : columns) ASSERT_EQ(table.set(name, value), Status::ok) << name;
  ASSERT_EQ(table.set("ERASED", deleted ? "T" : "F"), Status::ok);
  ASSERT_EQ(table.append(), Status::ok);
  if (deleted) ASSERT_EQ(table.set_deleted(true), Status::ok);
  ASSERT_EQ(table.close(), Status::ok);
}
