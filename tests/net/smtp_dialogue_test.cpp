// The SMTP receiver as real clients meet it: each scenario of smtp_client.py
// starts the SMTP driver and talks to it with smtplib, swaks or raw sockets.
#include <gtest/gtest.h>

#include <string>

#include "tests/support/process.h"

namespace {

class SmtpClients : public testing::TestWithParam<const char*> {};

TEST_P(SmtpClients, Hold) {
  const std::string source = TOVEL_SOURCE_DIR;
  ProcessResult r = RunProcess({"/usr/bin/python3", source + "/tests/net/smtp_client.py", SMTP_DRIVER,
                                GetParam()},
                               "/dev/null", 280);
  if (r.status == 77) GTEST_SKIP() << r.out;  // clients from outside loopback need a private network
  EXPECT_EQ(r.status, 0) << r.out << r.err;
}

INSTANTIATE_TEST_SUITE_P(Scenarios, SmtpClients,
                         testing::Values("dialogue", "rows", "smuggling", "helo_control", "swaks", "session_limit",
                                         "burst", "silent", "kill", "full_disk", "ends_at_the_limit",
                                         "time_outs_at_the_limit", "reconnect_at_limit", "client_share",
                                         "client_share_settings", "client_share_reload"),
                         [](const auto& info) { return std::string(info.param); });

}  // namespace
