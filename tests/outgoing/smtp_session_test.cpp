// The non-blocking SMTP sessions and their send loop, driven through real send
// jobs against loopback peers: tests/outgoing/blocking_sink.py mail
// exchangers (scripted or aiosmtpd) on port 25 of 127.0.0.70 to 127.0.0.79
// and a python3-dnslib zone server on 127.0.53.130 (tests run as root). Each
// case shows the sink's dialogue, the recipient's column of the row and the
// session's transcript. Also: reply-line codes, mail test mode, retries, the
// answer to a whole body heard through a stop, the connection limit per
// exchanger, the send-loop report, a single session slot handed on only
// after each delivery is recorded, and no socket left open once the loop
// has ended.
#include "outgoing/smtp_session.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "app/commandline.h"
#include "dns/dns_cache.h"
#include "foundation/program_identity.h"
#include "outgoing/mail_queue.h"
#include "outgoing/smtp_session_stats.h"
#include "send_fixture.h"
#include "tests/dns/dns_peers.h"
#include "tests/outgoing/smtp_sink.h"
#include "tests/support/private_network.h"
#include "tests/support/thread_count.h"

namespace {

constexpr char kDomain[] = "dest.example";

uint32_t loopback(int last) { return 0x7F000000u | static_cast<uint32_t>(last); }

std::string no_cr(std::string text) {
  text.erase(std::remove(text.begin(), text.end(), '\r'), text.end());
  return text;
}

size_t occurrences(const std::string& text, const std::string& piece) {
  size_t count = 0;
  for (size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at + 1)) ++count;
  return count;
}

class NbDelivery : public SendTest {
 protected:
  void SetUp() override {
    SendTest::SetUp();
    // The real hand-over, to the send loop run by a watcher of this test.
    SmtpSessionHandOver = saved_hand_over_;
    set_config("HeloText", "sender.test");
    Global->setMaxConnectionsPerIpAddress(10);
    Global->setMaxSimultaneousDnsQueries(4);
    tovel_nb_DNS_Resolver_thread::ForgetThreadCap();
    DnsCache = new tovel_DnsCache;
    tovel_EmailMessageNB::READ_BODY_ACK_TIMEOUT = 1;
    leave_mail_send_loop = false;
    threads_before_ = tovel_Thread::getThreadLaunchNumber();
    watcher_ = std::thread([] { tovel_EmailMessageNB::nb_mail_send(nullptr); });
    TOVEL_SKIP_IN_SHARED_NETWORK();
  }

  void TearDown() override {
    leave_mail_send_loop = true;
    watcher_.join();
    leave_mail_send_loop = false;
    // The loop thread lingers a second after its last session; the next
    // test's watcher must not start a second one beside it.
    for (int i = 0; i < 500 && nb_figures.mail_send_is_running.load(); ++i) thread_milli_sleep(10);
    EXPECT_FALSE(nb_figures.mail_send_is_running.load());
    for (int i = 0; i < 3000 && tovel_nb_DNS_Resolver_thread::running_threads() != 0; ++i) thread_milli_sleep(10);
    // The loop thread's own end (its bookkeeping of threads) is over too.
    EXPECT_TRUE(ThreadCountComesBackTo(threads_before_));
    tovel_EmailMessageNB::READ_BODY_ACK_TIMEOUT = 600;
    tovel_EmailMessageNB::READ_TIMEOUT = 240;
    specific::SetEmailTestMode(false);
    delete DnsCache;
    DnsCache = nullptr;
    SendTest::TearDown();
  }

  static void exchangers_of(const std::string& domain, const std::vector<int>& lasts) {
    tovel_MxAddressMap map;
    uint16_t preference = 10;
    for (int last : lasts) map.emplace(preference++, loopback(last));
    ASSERT_EQ(DnsCache->AddToMxCache(domain, map, 600), tovel_success);
  }

  // One session slot: each recipient's session runs after the one before.
  void one_session_slot() {
    set_config("Mailspeed", "1");
    Global->setMaxMailThreads();
  }

  // Members PREFIX0@DOMAIN ... PREFIX(count-1)@DOMAIN; their ids.
  static std::vector<std::string> numbered_members(const std::string& prefix, const std::string& domain, int count) {
    std::vector<std::string> addresses;
    for (int i = 0; i < count; ++i) addresses.push_back(prefix + std::to_string(i) + "@" + domain);
    return members(addresses);
  }

  // Sends the row; the job's transcript of the member (empty when delivered).
  static std::string send(const std::string& id, const std::string& member) {
    tovel_MailSend job;
    job.MessageID = id;
    EXPECT_EQ(job.sendByMessageID(), tovel_success);
    return no_cr(job.DebugLog[member]);
  }

  std::thread watcher_;
  uint32_t threads_before_ = 0;
  TempDir logs_;
};

struct SinkCase {
  const char* name;
  const char* first;        // behaviour on 127.0.0.70
  const char* second;       // on 127.0.0.71; "" = nothing listens
  bool delivered;
  const char* first_log;    // pieces of the first sink's log
  const char* second_log;   // pieces of the second's; "" = it saw no HELO
  const char* transcript;   // pieces of the transcript (failures only)
  const char* second_absent = "";
};

TEST_F(NbDelivery, SinkBehavioursTable) {
  const SinkCase cases[] = {
      {"accepted, dot-stuffed, QUIT", "accept", "accept", true,
       "HELO sender.test|MAIL FROM:<owner@lists.test>|RCPT TO:<%>|DATA|| Hello all|| ..dotted|| .|QUIT",
       "", ""},
      {"aiosmtpd accepts", "aio-accept", "accept", true, "HELO sender.test|RCPT TO:<%>|| .dotted", "",
       ""},
      {"multi-line greeting over several reads", "split-greeting", "accept", true, "HELO|DATA|QUIT", "", ""},
      // The reply already read with the greeting is taken without new data.
      {"a reply that came before its command", "early-replies", "accept", true, "HELO|MAIL FROM|QUIT", "", ""},
      {"550 at RCPT ends without the second", "aio-rcpt550", "accept", false, "RCPT TO:<%>", "",
       "<-- 550 no such user\n--> QUIT\n"},
      {"451 at RCPT: the second sees MAIL FROM and no RCPT", "aio-rcpt451", "accept", false, "RCPT TO:", "MAIL FROM:",
       "<-- 451 try later\n--> QUIT\n|Attempting to connect to:  (127.0.0.71 25)", "RCPT TO"},
      {"closed after the body", "close-after-body", "accept", false, "| .", "MAIL FROM:",
       "--> (message body)\n<-- [nothing received]\n--> QUIT\n", "RCPT TO"},
      {"no reply to the body", "silent-after-body", "accept", false, "| .", "MAIL FROM:",
       "--> (message body)\n<-- [nothing received]\n", "RCPT TO"},
      {"every exchanger refuses", "", "", false, "", "",
       "Connection refused to:  (127.0.0.70 25)|Connection refused to:  (127.0.0.71 25)|"
       "<-- No more mail servers left to try\n"},
  };
  // A reply that never comes fails its case in seconds, not minutes.
  tovel_EmailMessageNB::READ_TIMEOUT = 6;
  int number = 0;
  for (const SinkCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string address = "m" + std::to_string(++number) + "@" + kDomain;
    auto with_address = [&](std::string text) {
      for (size_t at = text.find('%'); at != std::string::npos; at = text.find('%')) text.replace(at, 1, address);
      return text;
    };
    TempDir sinks;
    std::unique_ptr<Sink> first, second;
    if (*c.first != 0) first = std::make_unique<Sink>(sinks.path().string(), "127.0.0.70", c.first);
    if (*c.second != 0) second = std::make_unique<Sink>(sinks.path().string(), "127.0.0.71", c.second);
    exchangers_of(kDomain, {70, 71});
    const auto ids = members({address});
    const std::string id = queued({{"ID_ToSend", ids[0]}, {"Body", "Hello all\n.dotted"}});
    const auto began = std::chrono::steady_clock::now();
    const std::string transcript = send(id, ids[0]);
    const auto took = std::chrono::steady_clock::now() - began;
    auto stored = dbf_row(id);
    if (c.delivered) {
      // No wait of a delivered session lasted until its time-out.
      EXPECT_LT(took, std::chrono::seconds(tovel_EmailMessageNB::READ_TIMEOUT - 1));
      EXPECT_EQ(stored["ID_SUCCESS"], ids[0]);
      EXPECT_EQ(stored["STATUS"], "done");
      EXPECT_EQ(transcript, "");
    } else {
      EXPECT_EQ(stored["ID_SUCCESS"], "");
      EXPECT_EQ(stored["ID_TRANS"], ids[0]);
      EXPECT_TRUE(holds_all(transcript, c.transcript)) << transcript;
      EXPECT_EQ(transcript.rfind("--> Sending email to: " + address + "\n", 0), 0u) << transcript;
    }
    const std::string log1 = first ? first->log() : "";
    EXPECT_TRUE(holds_all(log1, with_address(c.first_log))) << log1;
    EXPECT_EQ(log1.find("EHLO"), std::string::npos) << log1;
    // One recipient per connection.
    EXPECT_LE(occurrences(log1, "RCPT TO"), 1u) << log1;
    const std::string log2 = second ? second->log() : "";
    if (*c.second_log == 0) {
      EXPECT_EQ(log2.find("HELO"), std::string::npos) << log2;
    } else {
      EXPECT_TRUE(holds_all(log2, c.second_log)) << log2;
    }
    if (*c.second_absent != 0) EXPECT_EQ(log2.find(c.second_absent), std::string::npos) << log2;
    delete DnsCache;
    DnsCache = new tovel_DnsCache;
  }
}

TEST_F(NbDelivery, ExchangersFromDnsAndAnUnknownDomain) {
  ZonePeer zone("127.0.53.130", "mx.example MX 10 in.mx.example\nin.mx.example A 127.0.0.72\n");
  ASSERT_TRUE(zone.ready());
  Sink sink(logs_.path().string(), "127.0.0.72", "accept");
  const auto ids = members({"a@mx.example", "b@nowhere.example"});
  const uint32_t failed_before = nb_figures.failed_because_dns_failure.load();
  const std::string id = queued({{"ID_ToSend", ids[0] + " " + ids[1]}});
  tovel_MailSend job;
  job.MessageID = id;
  EXPECT_EQ(job.sendByMessageID(), tovel_success);
  auto stored = dbf_row(id);
  EXPECT_EQ(stored["ID_SUCCESS"], ids[0]);
  EXPECT_EQ(stored["ID_TRANS"], ids[1]);
  EXPECT_EQ(no_cr(job.DebugLog[ids[1]]),
            "--> Sending email to: b@nowhere.example\n"
            "<-- Unsuccessful DNS lookup, the domain name 'nowhere.example' may be invalid.\n");
  EXPECT_TRUE(holds_all(sink.log(), "HELO sender.test|RCPT TO:<a@mx.example>|QUIT"));
  EXPECT_EQ(nb_figures.failed_because_dns_failure.load(), failed_before + 1);
}

TEST_F(NbDelivery, MailTestModeResetsInsteadOfDataAndCountsAsDelivered) {
  specific::SetEmailTestMode(true);
  Sink sink(logs_.path().string(), "127.0.0.73", "accept");
  exchangers_of("test.example", {73});
  const auto ids = members({"t@test.example"});
  const std::string id = queued({{"ID_ToSend", ids[0]}});
  EXPECT_EQ(send(id, ids[0]), "");
  EXPECT_EQ(dbf_row(id)["ID_SUCCESS"], ids[0]);
  const std::string log = sink.log();
  EXPECT_TRUE(holds_all(log, "RCPT TO:<t@test.example>|RSET|QUIT")) << log;
  EXPECT_EQ(log.find("DATA"), std::string::npos) << log;
}

TEST_F(NbDelivery, ARetryReachesWhatTheFirstTryCouldNot) {
  exchangers_of("retry.example", {74});
  const auto ids = members({"m@retry.example"});
  const std::string id = queued({{"E_ToSend", "a@retry.example"}, {"ID_ToSend", ids[0]}});
  {
    Sink refusing(logs_.path().string(), "127.0.0.74", "aio-rcpt451");
    const std::string transcript = send(id, ids[0]);
    EXPECT_TRUE(holds_all(transcript, "--> RCPT TO:<m@retry.example>\n<-- 451 try later\n--> QUIT\n")) << transcript;
  }
  EXPECT_EQ(tovel_MailSend::number_of_failed_sends, 2u);
  auto first = dbf_row(id);
  EXPECT_EQ(first["STATUS"], "retry");
  EXPECT_EQ(first["E_TRANS"], "a@retry.example");
  EXPECT_EQ(first["ID_TRANS"], ids[0]);
  TempDir second_logs;
  Sink accepting(second_logs.path().string(), "127.0.0.74", "accept");
  send(id, ids[0]);
  auto second = dbf_row(id);
  EXPECT_EQ(second["STATUS"], "done");
  EXPECT_EQ(no_cr(second["E_SUCCESS"]), "a@retry.example");
  EXPECT_EQ(second["ID_SUCCESS"], ids[0]);
  EXPECT_TRUE(holds_all(accepting.log(), "RCPT TO:<a@retry.example>|RCPT TO:<m@retry.example>"));
}

TEST_F(NbDelivery, WithOneSessionSlotEachDeliveryIsRecordedBeforeTheSlotCarriesTheNext) {
  // The one slot stays held by each delivered session until the job thread,
  // waiting for it, has recorded the delivery; then it carries the next.
  one_session_slot();
  exchangers_of("one.example", {75});
  const auto ids = numbered_members("m", "one.example", 6);
  const std::string id = queued({{"ID_ToSend", joined(ids, " ")}});
  Sink accepting(logs_.path().string(), "127.0.0.75", "accept");
  tovel_MailSend job;
  job.MessageID = id;
  EXPECT_EQ(job.sendByMessageID(), tovel_success);
  EXPECT_GE(job.records_written, 5u);
  EXPECT_EQ(Global->GlobalSmtpThreadNumber(), 0u);
  EXPECT_EQ(occurrences(accepting.log(), "RCPT TO:"), 6u) << accepting.log();
  auto row = dbf_row(id);
  EXPECT_EQ(row["STATUS"], "done");
  deqString delivered;
  Split(' ', false, row["ID_SUCCESS"], delivered);
  EXPECT_EQ(std::set<std::string>(delivered.begin(), delivered.end()), std::set<std::string>(ids.begin(), ids.end()));
}

// One member object serves the whole pass: each recipient's merge shows its
// own record, a named member beside one without a name in either order.
TEST_F(NbDelivery, EachRecipientsMergeShowsItsOwnRecordOnly) {
  exchangers_of("name.example", {77});
  const std::vector<std::string> ids = {member_of("team", "bob@name.example", "normal"),
                                        member_of("team", "ann@name.example", "normal", "Ann Lee"),
                                        member_of("team", "cid@name.example", "normal")};
  Sink accepting(logs_.path().string(), "127.0.0.77", "accept");
  const std::string id = queued({{"ID_ToSend", joined(ids, " ")}, {"Body", "Dear $subst('Recip.NameEmail')"}});
  send(id, ids[0]);
  EXPECT_EQ(dbf_row(id)["STATUS"], "done");
  const std::string log = no_cr(accepting.log());
  EXPECT_EQ(occurrences(log, "Dear bob@name.example\n"), 1u) << log;
  EXPECT_EQ(occurrences(log, "Dear \"Ann Lee\" <ann@name.example>\n"), 1u) << log;
  EXPECT_EQ(occurrences(log, "Dear cid@name.example\n"), 1u) << log;
  EXPECT_EQ(occurrences(log, "Ann Lee"), 1u) << log;
}

size_t open_descriptors() {
  size_t count = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) ++count;
  return count;
}

// The loop hands finished sessions' sockets to a helper that closes them:
// once the loop has ended, every one is closed and the peer saw each end.
TEST_F(NbDelivery, EveryFinishedSessionsSocketIsClosedWhenTheLoopEnds) {
  exchangers_of("close.example", {76});
  const auto ids = numbered_members("c", "close.example", 8);
  Sink accepting(logs_.path().string(), "127.0.0.76", "accept");
  auto loop_ended = [] {
    for (int i = 0; i < 500 && nb_figures.mail_send_is_running.load(); ++i) thread_milli_sleep(10);
    return !nb_figures.mail_send_is_running.load();
  };
  // A first job opens the tables that stay open between jobs.
  send(queued({{"ID_ToSend", ids[0]}}), ids[0]);
  ASSERT_TRUE(loop_ended());
  const size_t before = open_descriptors();
  const std::string id = queued({{"ID_ToSend", joined(std::vector<std::string>(ids.begin() + 1, ids.end()), " ")}});
  send(id, ids[1]);
  ASSERT_TRUE(loop_ended());
  EXPECT_EQ(open_descriptors(), before);
  EXPECT_EQ(dbf_row(id)["STATUS"], "done");
  EXPECT_EQ(occurrences(accepting.log(), "QUIT"), 8u) << accepting.log();
}

// Past the first finished session the loop has a helper make its connects.
// One whose system call fails (a TCP connect to a multicast address is
// refused at once) goes on to the next exchanger as a connect of the
// session's own does, and says so in the transcript. The exchanger refuses
// the recipients, so that every session's transcript is kept.
TEST_F(NbDelivery, AConnectRefusedAtOnceMovesOnToTheNextExchangerBeforeAndAfterTheFirstSessionEnds) {
  one_session_slot();
  tovel_MxAddressMap map;
  map.emplace(10, 0xE0000001u);  // 224.0.0.1
  map.emplace(20, loopback(77));
  ASSERT_EQ(DnsCache->AddToMxCache("multi.example", map, 600), tovel_success);
  const auto ids = numbered_members("u", "multi.example", 3);
  const std::string id = queued({{"ID_ToSend", joined(ids, " ")}});
  Sink refusing(logs_.path().string(), "127.0.0.77", "aio-rcpt451");
  tovel_MailSend job;
  job.MessageID = id;
  EXPECT_EQ(job.sendByMessageID(), tovel_success);
  EXPECT_EQ(occurrences(refusing.log(), "RCPT TO:"), 3u) << refusing.log();
  EXPECT_EQ(Global->GlobalSmtpThreadNumber(), 0u);
  for (const std::string& member : ids) {
    const std::string transcript = no_cr(job.DebugLog[member]);
    EXPECT_TRUE(holds_all(transcript, "(224.0.0.1 25) failed\n|Connected to: |(127.0.0.77 25)\n|<-- 451"))
        << member << "\n" << transcript;
  }
}

// A body far larger than the socket's buffers (6 MB, into a small receive
// window read late) goes out in many gather writes: the first made by the
// session's step, the rest by the loop as the socket has room.
TEST_F(NbDelivery, ABodyLargerThanTheSocketsBuffersArrivesWholeForEveryRecipient) {
  one_session_slot();
  exchangers_of("large.example", {78});
  const auto ids = numbered_members("w", "large.example", 3);
  std::string body;
  for (const char* mark : {"mark start", "mark middle", "mark end"}) {
    body += std::string(mark) + "\n";
    if (std::string(mark) != "mark end")
      for (int i = 0; i < 50000; ++i) body += "filler line of a long message, padded to sixty bytes\n";
  }
  const std::string id = queued({{"ID_ToSend", joined(ids, " ")}, {"Body", body}});
  Sink slow(logs_.path().string(), "127.0.0.78", "slow-body");
  tovel_MailSend job;
  job.MessageID = id;
  EXPECT_EQ(job.sendByMessageID(), tovel_success);
  const std::string log = slow.log();
  EXPECT_EQ(occurrences(log, "| mark start\n| mark middle\n| mark end\n| \n| .\n"), 3u) << log;
  EXPECT_EQ(occurrences(log, "QUIT"), 3u);
  EXPECT_EQ(dbf_row(id)["STATUS"], "done");
}

TEST_F(NbDelivery, AFullExchangerWaitsWithoutTimeOutAndIsReportedUntilASlotIsFree) {
  Global->setMaxConnectionsPerIpAddress(1);
  exchangers_of("limit.example", {75});
  ASSERT_TRUE(Global->GlobalSmtpMXTrackingAdd(loopback(75)));
  Sink sink(logs_.path().string(), "127.0.0.75", "accept");
  const auto ids = members({"l@limit.example"});
  const std::string id = queued({{"ID_ToSend", ids[0]}});
  std::thread job([&] { send(id, ids[0]); });
  // A report may mix two cycles: wait for one that shows both figures.
  const std::string limited = "currently connection limited: 1\n";
  const std::string domain = "- limit.example=1 messages, 1 MX hosts: 127.0.0.75 \n";
  std::string report;
  for (int i = 0; i < 500 && !(holds_all(report, limited) && holds_all(report, domain)); ++i) {
    thread_milli_sleep(10);
    report = tovel_EmailMessageNB::getStats();
  }
  EXPECT_NE(report.find(limited), std::string::npos) << report;
  EXPECT_NE(report.find(domain), std::string::npos) << report;
  Global->GlobalSmtpMXTrackingSubtract(loopback(75));
  job.join();
  EXPECT_EQ(dbf_row(id)["ID_SUCCESS"], ids[0]);
  EXPECT_TRUE(holds_all(sink.log(), "RCPT TO:<l@limit.example>|QUIT"));
}

// One exchanger address that serves four domains (a name each in the DNS)
// and takes connections without a word: it holds at most its limit of
// connections, and the sessions waiting for it hold no session slot, so the
// recipients of another domain are delivered while it stays silent. Before,
// each name had a limit of its own (8 connections here, above the 4 slots),
// and sessions waiting for a full exchanger kept their slots.
TEST_F(NbDelivery, ASilentExchangerOfManyDomainsLeavesTheSessionSlotsToTheOthers) {
  set_config("Mailspeed", "4");
  Global->setMaxMailThreads();
  Global->setMaxConnectionsPerIpAddress(2);
  // Longer than the bound below: no silent session ends before it.
  tovel_EmailMessageNB::READ_TIMEOUT = 40;
  auto silent = std::make_unique<Sink>(logs_.path().string(), "127.0.0.70", "silent");
  Sink healthy(logs_.path().string(), "127.0.0.71", "accept");
  std::vector<std::string> silent_addresses, healthy_addresses;
  for (int k = 1; k <= 4; ++k) {
    const std::string domain = "s" + std::to_string(k) + ".example";
    exchangers_of(domain, {70});
    for (int i = 0; i < 2; ++i) silent_addresses.push_back("m" + std::to_string(i) + "@" + domain);
  }
  exchangers_of("ok.example", {71});
  for (int i = 0; i < 4; ++i) healthy_addresses.push_back("h" + std::to_string(i) + "@ok.example");
  // The silent domains' recipients come first and take the slots first.
  const auto silent_ids = members(silent_addresses);
  const auto healthy_ids = members(healthy_addresses);
  const std::string id = queued({{"ID_ToSend", joined(silent_ids, " ") + " " + joined(healthy_ids, " ")}});
  std::thread job([&] { send(id, silent_ids[0]); });
  std::string log;
  for (int i = 0; i < 2000 && occurrences(log, "RCPT TO:") < healthy_ids.size(); ++i) {
    thread_milli_sleep(10);
    log = read_text(logs_.path().string() + "/127.0.0.71.log");
  }
  EXPECT_EQ(occurrences(log, "RCPT TO:"), healthy_ids.size()) << log;
  const std::string held = silent->log();
  EXPECT_EQ(occurrences(held, "connection"), 2u) << held;
  {
    semaphore_lock guard(bank_lock(&tovel_Semaphores::SmtpDomainTrackingLock));
    EXPECT_EQ(Global->mx_ip_usage["127.0.0.70"], 2u);
  }
  EXPECT_LE(Global->GlobalSmtpThreadNumber(), 4u);
  // The exchanger goes away: its sessions fail for now and wait for a retry.
  // Their QUIT may meet a connection already reset, which the server ignores.
  ::signal(SIGPIPE, SIG_IGN);
  silent.reset();
  job.join();
  auto row = dbf_row(id);
  EXPECT_EQ(row["STATUS"], "retry");
  deqString delivered, failed;
  Split(' ', false, row["ID_SUCCESS"], delivered);
  Split(' ', false, row["ID_TRANS"], failed);
  EXPECT_EQ(std::set<std::string>(delivered.begin(), delivered.end()),
            std::set<std::string>(healthy_ids.begin(), healthy_ids.end()));
  EXPECT_EQ(std::set<std::string>(failed.begin(), failed.end()),
            std::set<std::string>(silent_ids.begin(), silent_ids.end()));
  EXPECT_EQ(Global->GlobalSmtpThreadNumber(), 0u);
  EXPECT_EQ(Global->smtp_slot_claims, 0u);
  EXPECT_TRUE(Global->mx_ip_usage.empty());
}

TEST_F(NbDelivery, ASenderHoldingALineBreakNeverReachesThePeer) {
  Sink sink(logs_.path().string(), "127.0.0.76", "accept");
  exchangers_of("ctl.example", {76});
  const auto ids = members({"c@ctl.example"});
  // In memory: a stored row would not keep the line breaks.
  tovel_OutMail row;
  row.setHdrAll("Subject: x");
  row.setBody("y");
  row.setFrom("x@lists.test>\r\nRSET\r\nMAIL FROM:<y@lists.test");
  row.setID_ToSend(ids[0]);
  tovel_MailSend job;
  job.sendByOutMailContainer(row);
  const std::string transcript = no_cr(job.DebugLog[ids[0]]);
  EXPECT_TRUE(holds_all(transcript, "--> MAIL FROM:<...> not sent: the address holds a control character\n--> QUIT\n"))
      << transcript;
  const std::string log = sink.log();
  EXPECT_TRUE(holds_all(log, "HELO|QUIT")) << log;
  EXPECT_EQ(log.find("MAIL FROM"), std::string::npos) << log;
  EXPECT_EQ(log.find("RSET"), std::string::npos) << log;
}

TEST_F(NbDelivery, ShutdownBeforeTheFirstStepEndsTheSessionUndelivered) {
  const auto ids = members({"x@dest.example"});
  exchangers_of(kDomain, {79});
  // The job itself stops at shutdown; its session is built before the check.
  const std::string id = queued({{"ID_ToSend", ids[0]}});
  tovel_Thread::ExitProgramNow = tovel_yes;
  const std::string transcript = send(id, ids[0]);
  tovel_Thread::ExitProgramNow = tovel_no;
  EXPECT_EQ(transcript, "<-- Application was told to shut down.\n");
}

// A stop that comes once the whole body is at the exchanger, before its
// answer: the session hears the answer, and the row records what it says.
// A 250 taken as failed would send the message again after the restart.
TEST_F(NbDelivery, TheAnswerToTheWholeBodyDecidesAlsoWhenTheServerStopsMeanwhile) {
  struct Case {
    const char* name;
    const char* behaviour;  // the sink answers 1.5 s after the end of the body
    bool delivered;
    const char* transcript;  // pieces of the transcript (failures only)
  };
  const Case cases[] = {
      {"250", "late-250", true, ""},
      {"250 over two lines", "late-250-lines", true, ""},
      {"451", "late-451", false, "--> (message body)\n<-- 451 try later\n--> QUIT\n"},
      {"554", "late-554", false, "--> (message body)\n<-- 554 refused\n--> QUIT\n"},
      {"closed without an answer", "late-close", false, "--> (message body)\n<-- [nothing received]\n"},
  };
  tovel_EmailMessageNB::READ_BODY_ACK_TIMEOUT = 20;
  int number = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir sinks;
    Sink sink(sinks.path().string(), "127.0.0.79", c.behaviour);
    exchangers_of("stop.example", {79});
    const auto ids = members({"late" + std::to_string(++number) + "@stop.example"});
    const std::string id = queued({{"ID_ToSend", ids[0]}});
    bool stopped = false;
    std::thread stop([&] {
      if (!sink.saw("\n| .\n")) return;
      tovel_Thread::ExitProgramNow = tovel_yes;
      stopped = true;
    });
    const std::string transcript = send(id, ids[0]);
    stop.join();
    tovel_Thread::ExitProgramNow = tovel_no;
    ASSERT_TRUE(stopped) << transcript;
    auto stored = dbf_row(id);
    if (c.delivered) {
      EXPECT_EQ(stored["ID_SUCCESS"], ids[0]);
      EXPECT_EQ(stored["ID_TRANS"], "");
      EXPECT_EQ(stored["STATUS"], "done");
      EXPECT_EQ(transcript, "");
    } else {
      EXPECT_EQ(stored["ID_SUCCESS"], "");
      EXPECT_EQ(stored["ID_TRANS"], ids[0]);
      EXPECT_EQ(stored["STATUS"], "retry");
      EXPECT_TRUE(holds_all(transcript, c.transcript)) << transcript;
    }
    delete DnsCache;
    DnsCache = new tovel_DnsCache;
  }
}

// Against the hand-over double: the second pass shows its waiting domains.
using SecondPass = SendTest;

TEST_F(SecondPass, WaitingDomainsAreListedInTheReportWhileTheyWait) {
  the_double->park = true;
  std::vector<std::string> same;
  for (int i = 0; i < 12; ++i) same.push_back("u" + std::to_string(i) + "@busy.test");
  const std::string id = queued({{"E_ToSend", joined(same, "\n")}});
  std::thread job([&] {
    tovel_MailSend sender;
    sender.MessageID = id;
    sender.sendByMessageID();
  });
  second_pass_shows("busy.test; EMail Based;   Requested:2  Available: 0  MX Hosts: 0\n");
  the_double->release();
  job.join();
  EXPECT_EQ(tovel_EmailMessageNB::getStats().find("busy.test;"), std::string::npos);
}

TEST(NbReplyLines, CodesOfReplyLines) {
  struct Case {
    const char* line;
    int code;
  };
  for (const Case& c : {Case{"250", 250}, Case{"25", 0}, Case{"", 0}, Case{"250-", 1}, Case{"250-more", 1},
                        Case{"250 ok", 250}, Case{"354 go on", 354}, Case{"2x0 odd", 2}, Case{"abc", 0},
                        Case{"4211", 421}})
    EXPECT_EQ(tovel_EmailMessageNB::ReplyLineCode(c.line, false), c.code) << c.line;
  tovel_Thread::ExitProgramNow = tovel_yes;
  EXPECT_EQ(tovel_EmailMessageNB::ReplyLineCode("250 ok", false), 497);
  EXPECT_EQ(tovel_EmailMessageNB::ReplyLineCode("250 ok", true), 250);
  tovel_Thread::ExitProgramNow = tovel_no;
}

class NbReport : public testing::Test {
 protected:
  void SetUp() override {
    if (Semaphores == nullptr) Semaphores = new tovel_Semaphores;
    if (CommandLine == nullptr) CommandLine = new tovel_CommandLine;
    DnsCache = new tovel_DnsCache;
  }
  void TearDown() override {
    CommandLine->moreStats = 0;
    nb_figures.keep_timing_stats = false;
    nb_figures.display_second_pass_connection_limits = false;
    published_limited_domains.clear();
    delete DnsCache;
    DnsCache = nullptr;
  }
};

TEST_F(NbReport, WithoutMoreStatsTheReportHasNoTimingButAlwaysTheDomains) {
  tovel_EmailMessageNB::resetStats();
  const std::string report = tovel_EmailMessageNB::getStats();
  EXPECT_EQ(report.rfind("Mail sending stats: \nMail sending loop is NOT running.\nleave_mail_send_loop is ", 0), 0u)
      << report;
  EXPECT_TRUE(holds_all(report,
                        "\nEmails in progress: 0\nResolve start: 0\nResolve waiting: 0\nConnect start: 0\nDone: 0\n"
                        "Success: 0\nFailure: 0\nConnected: 0\nfailed because of dns failure: |"
                        "currently connection limited: 0\nTime around big loop: |Big select stats:\n"
                        "Waiting for DNS resolve : 0\nWaiting for next step: 0\nWaiting for done step: 0\n"
                        "Waiting for read: 0\nWaiting for write: 0\nWaiting for connection: 0\n"))
      << report;
  EXPECT_EQ(report.find("Timing statistics:"), std::string::npos);
  EXPECT_TRUE(report.ends_with("Domains with connection limitations: \n")) << report;
}

TEST_F(NbReport, AnAddressSharedByTwoLimitedDomainsIsBoldUnderTheSecond) {
  DnsCache->AddToMxCache("a.example", {{10, loopback(77)}}, 600);
  DnsCache->AddToMxCache("b.example", {{10, loopback(77)}, {20, loopback(78)}}, 600);
  published_limited_domains = {{"a.example", 2}, {"b.example", 1}};
  CommandLine->moreStats = 1;
  tovel_EmailMessageNB::resetStats();
  const std::string report = tovel_EmailMessageNB::getStats();
  EXPECT_TRUE(report.ends_with("Domains with connection limitations: \n"
                               "- a.example=2 messages, 1 MX hosts: 127.0.0.77 \n"
                               "- b.example=1 messages, 2 MX hosts: <B>127.0.0.77</B> 127.0.0.78 \n"))
      << report;
  EXPECT_TRUE(holds_all(report, "Timing statistics:\n|- Total time for |- Total steps:")) << report;
}

}  // namespace
