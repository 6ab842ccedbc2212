// The server's own addresses under another e-mail name. The name is read
// once per process and kept, so this file holds one test that sets it
// before anything reads it.
#include <gtest/gtest.h>

#include "data/config.h"
#include "data/lists.h"
#include "data/sites.h"
#include "data_fixture.h"
#include "foundation/debug.h"

namespace {

std::string lookup(const std::string& address) {
  std::string list, type, priority;
  const bool found = Cache->CommandAddressLookup(address, list, type, priority) == tovel_success;
  return std::string(found ? "" : "!") + list + "|" + type + "|" + priority;
}

}  // namespace

class BrandedAddresses : public DataTest {};

TEST_F(BrandedAddresses, AnotherEMailNameMakesTovelACommandAddressAndTakesItsOwnName) {
  create_table("lists");
  ASSERT_EQ(tovel_Config().QuickSet("rebrandemail", "lists"), tovel_success);
  debug_trace_is_on = true;
  std::string out = captured_stdout([] { Cache->refreshCommandAddresses(); });
  debug_trace_is_on = false;
  EXPECT_EQ(lookup("tovel"), "|listserv|6");
  EXPECT_EQ(lookup("lists"), "|listserv|6");
  EXPECT_EQ(lookup("lists-3"), "|listserv|3");
  EXPECT_EQ(lookup("lists-confirm"), "|confirm|5");
  EXPECT_EQ(lookup("lists-admin"), "|error|9");
  EXPECT_NE(out.find(":: Note: 'lists' Command@ address has been overridden"), std::string::npos) << out;
  EXPECT_NE(out.find(":: Brand email address: 'lists'"), std::string::npos) << out;
  EXPECT_EQ(out.find("'tovel-admin' Command@"), std::string::npos) << out;
}
