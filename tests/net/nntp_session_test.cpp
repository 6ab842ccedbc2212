// The NNTP server as news readers meet it: each scenario of nntp_client.py
// starts the NNTP driver over a seeded database, holds its dialogues through
// Python's nntplib and raw sockets over loopback, and checks the replies, the
// stored inbound rows and what the driver printed.
#include <gtest/gtest.h>

#include <string>

#include "tests/support/process.h"

namespace {

class NewsReader : public testing::TestWithParam<const char*> {};

TEST_P(NewsReader, Holds) {
  const std::string source = TOVEL_SOURCE_DIR;
  ProcessResult r = RunProcess({"/usr/bin/python3", "-W", "ignore::DeprecationWarning",
                                source + "/tests/net/nntp_client.py", NNTP_DRIVER, GetParam()},
                               "/dev/null", 280);
  if (r.status == 77) GTEST_SKIP() << r.out;  // its DNS test server needs a private network
  EXPECT_EQ(r.status, 0) << r.out << r.err;
}

INSTANTIATE_TEST_SUITE_P(Dialogues, NewsReader,
                         testing::Values("commands", "reading", "authentication", "trace", "posting", "big_post",
                                         "silence", "session_limit", "listings", "gmt", "overview", "search",
                                         "bulk_search", "ends_at_the_limit", "replies"),
                         [](const auto& info) { return std::string(info.param); });

}  // namespace
