// A fresh database with lists, members and the outgoing queue, the retry
// schedule loaded, and a double of the hand-over to the delivery engine that
// settles each session by a table: delivered unless its recipient (address
// or member id) is listed as failing; with park set, sessions wait until the
// test releases them. Rows are read back with python3-dbfread.
#pragma once

#include <atomic>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "../data/member_fixture.h"
#include "data/config.h"
#include "data/outmail.h"
#include "foundation/global.h"
#include "foundation/semaphores.h"
#include "foundation/threads.h"
#include "outgoing/send_job.h"
#include "outgoing/smtp_session.h"
#include "outgoing/smtp_session_stats.h"
#include "tests/support/process.h"

struct HandOverDouble {
  std::mutex lock;
  std::set<std::string> failing;
  bool park = false;
  std::vector<tovel_EmailMessageNB*> parked;
  std::vector<std::string> seen;              // recipients in hand-over order
  std::vector<std::string> rcpt_to;           // the RCPT TO address of each session
  std::vector<std::string> mail_from;
  std::vector<std::map<unsigned long, std::string>> merged;  // each session's merged segments
  std::atomic<uint32_t> handed{0};
  // Runs for each session as it is handed over (before it is settled); a
  // test may change it while jobs hand sessions over.
  std::atomic<void (*)(tovel_EmailMessageNB* session)> on_session{nullptr};

  static std::string recipient_of(const tovel_EmailMessageNB* session) {
    return session->MemberID.empty() ? session->EmailAddr : session->MemberID;
  }

  void settle(tovel_EmailMessageNB* session) {
    semaphore_lock stats(bank_lock(&tovel_Semaphores::SendStatsLock));
    bool fails;
    {
      std::lock_guard<std::mutex> guard(lock);
      fails = failing.count(recipient_of(session)) > 0;
    }
    session->delivered = !fails;
    session->final_code = fails ? 451 : 250;
    session->bytes_sent = 2048;
    session->log_recv(0, fails ? "451 Try again later" : "250 Accepted");
    session->stop_sending();
    session->do_done();
    delete session;
  }

  void take(tovel_EmailMessageNB* session) {
    if (auto hook = on_session.load()) hook(session);
    bool hold;
    {
      std::lock_guard<std::mutex> guard(lock);
      seen.push_back(recipient_of(session));
      rcpt_to.push_back(session->RcptTo.empty() ? "" : session->RcptTo.front());
      mail_from.push_back(session->MailFrom);
      merged.push_back(session->merged_segments);
      hold = park;
      if (hold) parked.push_back(session);
    }
    ++handed;
    if (!hold) settle(session);
  }

  void release() {
    std::vector<tovel_EmailMessageNB*> sessions;
    {
      std::lock_guard<std::mutex> guard(lock);
      park = false;
      sessions.swap(parked);
    }
    for (tovel_EmailMessageNB* session : sessions) settle(session);
  }
};

inline HandOverDouble* the_double = nullptr;

class SendTest : public MemberTest {
 protected:
  void SetUp() override {
    MemberTest::SetUp();
    create_table("outmail");
    the_double = new HandOverDouble;
    saved_hand_over_ = SmtpSessionHandOver;
    SmtpSessionHandOver = [](tovel_EmailMessageNB* session) { the_double->take(session); };
    ASSERT_EQ(Cache->refreshRetryTiming(), tovel_success);
    tovel_MailSend::ResetSendingStatistics();
    set_config("Mailspeed", "500");
    Global->setMaxMailThreads();
  }

  void TearDown() override {
    the_double->release();
    SmtpSessionHandOver = saved_hand_over_;
    tovel_Thread::ExitProgramNow = tovel_no;
    Global->outmail_status_changes.clear();
    tovel_Global::has_any_outmail_status_changed = false;
    Global->fqn_usage.clear();
    Global->smtp_threads = 0;
    Global->relay_hosts.clear();
    Global->relay_position = 0;
    nb_figures.display_second_pass_connection_limits = false;
    delete the_double;
    the_double = nullptr;
    MemberTest::TearDown();
  }

  // Whether the condition holds within 30 s, asked every 10 ms.
  template <class Condition>
  static bool eventually(Condition condition) {
    for (int i = 0; i < 3000; ++i) {
      if (condition()) return true;
      thread_milli_sleep(10);
    }
    return condition();
  }

  static void set_config(const std::string& key, const std::string& value) {
    ASSERT_EQ(tovel_Config().QuickSet(key, value), tovel_success);
    ASSERT_EQ(Cache->refreshConfig(), tovel_success);
  }

  // A queued row of Type "list" with the given recipient columns.
  static std::string queued(const std::map<std::string, std::string>& columns) {
    std::string id;
    {
      tovel_OutMail row;
      row.setType("list");
      row.setList("team");
      row.setHdrAll("Subject: Hello\nTo: team@lists.test");
      row.setBody("Hello all");
      row.setFrom("owner@lists.test");
      row.setTo("placeholder@x.test");
      EXPECT_EQ(row.createNew(), tovel_success);
      id = row.getMessageID();
    }
    tovel_OutMail row;
    row.setMessageID(id);
    EXPECT_EQ(row.retrieveFromMessageID(), tovel_success);
    tovel_StringMap fields;
    row.getAll(fields);
    fields.erase("E_ToSend");
    for (const auto& [column, value] : columns) fields[column] = value;
    row.setAll(fields);
    EXPECT_EQ(row.updateDatabase(), tovel_success);
    return id;
  }

  // Member ids of new members of list team, one address each.
  static std::vector<std::string> members(const std::vector<std::string>& addresses) {
    std::vector<std::string> ids;
    for (const std::string& address : addresses) ids.push_back(member_of("team", address, "normal"));
    return ids;
  }

  static std::string joined(const std::vector<std::string>& items, const char* separator) {
    std::string text;
    for (size_t i = 0; i < items.size(); ++i) text += (i == 0 ? "" : separator) + items[i];
    return text;
  }

  // The engine's report once it lists LINE of a domain waiting for the
  // second pass (the report lists them from now on), within 30 s. Until the
  // job shows it there, it may still be in its first pass, where a slot freed
  // meanwhile goes to the next recipient of that pass.
  static std::string second_pass_shows(const std::string& line) {
    nb_figures.display_second_pass_connection_limits = true;
    std::string report;
    for (int i = 0; i < 3000 && report.find(line) == std::string::npos; ++i) {
      thread_milli_sleep(10);
      report = tovel_EmailMessageNB::getStats();
    }
    EXPECT_NE(report.find(line), std::string::npos) << report;
    return report;
  }

  // The row of the id as python3-dbfread reads it, column names upper case.
  std::map<std::string, std::string> dbf_row(const std::string& id) {
    ProcessResult read = RunProcess({"/usr/bin/python3", std::string(TOVEL_SOURCE_DIR) + "/tests/outgoing/outmail_rows.py",
                                     path_of("outmail") + ".dbf"});
    EXPECT_EQ(read.status, 0) << read.err;
    std::map<std::string, std::string> row;
    std::map<std::string, std::string> found;
    size_t start = 0;
    while (start < read.out.size()) {
      size_t end = read.out.find('\n', start);
      if (end == std::string::npos) end = read.out.size();
      const std::string line = read.out.substr(start, end - start);
      start = end + 1;
      if (line.empty()) {
        if (row["MESSAGEID"] == id) found = row;
        row.clear();
        continue;
      }
      const size_t equals = line.find('=');
      row[line.substr(0, equals)] = unescaped(line.substr(equals + 1));
    }
    EXPECT_FALSE(found.empty()) << "no row " << id << " in\n" << read.out;
    return found;
  }

  static std::string unescaped(const std::string& text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
      if (text[i] != '\\' || i + 1 == text.size()) {
        out += text[i];
        continue;
      }
      const char next = text[++i];
      out += next == 'n' ? '\n' : next == 'r' ? '\r' : next;
    }
    return out;
  }

  void (*saved_hand_over_)(tovel_EmailMessageNB*) = nullptr;
};
