// The connection receiver and its WCP sessions as a client meets them: each
// scenario of wcp_client.py starts the receiver driver, holds its dialogues
// byte for byte over loopback and checks what the driver printed.
#include <gtest/gtest.h>

#include <string>

#include "tests/support/process.h"

namespace {

class Scenario : public testing::TestWithParam<const char*> {};

TEST_P(Scenario, Holds) {
  const std::string source = TOVEL_SOURCE_DIR;
  ProcessResult r = RunProcess({"/usr/bin/python3", source + "/tests/net/wcp_client.py", RECEIVER_DRIVER,
                                source + "/tests/data/dbf_rows.py", GetParam()},
                               "/dev/null", 240);
  if (r.status == 77) GTEST_SKIP() << r.out;  // its DNS test server needs a private network
  EXPECT_EQ(r.status, 0) << r.out << r.err;
}

INSTANTIATE_TEST_SUITE_P(Dialogues, Scenario,
                         testing::Values("logins", "no_password_row", "hosts", "session_limit", "words",
                                         "long_line", "silent_login", "shutdown", "resetdb", "servers_off",
                                         "held_smtp_port", "two_bind_addresses", "drain", "reused_threads",
                                         "burst_threads_kept", "worker_start_fails", "ends_at_the_limit",
                                         "last_reply_after_leaving_the_count"),
                         [](const auto& info) { return std::string(info.param); });

}  // namespace
