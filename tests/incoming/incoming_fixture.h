// A fresh database for incoming mail: the site data, the lists, members,
// inmail and outmail tables, site "Main" (domain lists.example) with lists
// mylist and my-list, a fresh address secret, and doubles that record every
// server message and bounce count instead of sending; a setter of list
// columns and readers of the stored rows.
#pragma once

#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "../data/member_fixture.h"
#include "data/address_check.h"
#include "data/inmail.h"
#include "data/lists.h"
#include "data/outmail.h"
#include "data/sites.h"
#include "foundation/global.h"
#include "incoming/fakeable_calls.h"
#include "outgoing/send_message.h"

struct sent_message {
  std::string list, type, member_id, reply_to, from, to, subject, body, reply_to_name, from_name, headers;
  bool try_once;
  std::string priority;
};

struct counted_bounce {
  std::string member_id, header, body, cause;
  uint16_t code;
};

inline std::vector<sent_message> sent_messages;
inline std::vector<counted_bounce> counted_bounces;
// Workers of the claim-loop tests record from threads of their own.
inline std::mutex recorded_lock;

inline tovel_result record_message(const std::string& list, const std::string& type, const std::string& member_id,
                                   const std::string& reply_to, const std::string& from, const std::string& to,
                                   const std::string& subject, const std::string& body,
                                   const std::string& reply_to_name, const std::string& from_name,
                                   const std::string& headers, bool try_once, const std::string& priority) {
  std::lock_guard<std::mutex> guard(recorded_lock);
  sent_messages.push_back({list, type, member_id, reply_to, from, to, subject, body, reply_to_name, from_name,
                           headers, try_once, priority});
  return tovel_success;
}

inline tovel_result record_bounce(const std::string& member_id, const std::string& header, const std::string& body,
                                  const std::string& cause, uint16_t code) {
  std::lock_guard<std::mutex> guard(recorded_lock);
  counted_bounces.push_back({member_id, header, body, cause, code});
  return tovel_success;
}

class IncomingTest : public MemberTest {
 public:
  using Columns = std::vector<std::pair<std::string, std::string>>;

 protected:
  void SetUp() override {
    MemberTest::SetUp();
    for (const char* table : {"inmail", "outmail"}) create_table(table);
    tovel_Lists::EmptyCacheForNewDatabase();
    tovel_Sites::EmptyCacheForNewDatabase();
    ForgetAddressKey();
    site_with_topics("Main", {"T"});
    {
      tovel_Sites site;
      site.setName("Main");
      ASSERT_EQ(site.retrieveFromName(), tovel_success);
      site.setDomainName("lists.example");
      ASSERT_EQ(site.updateDatabase(), tovel_success);
    }
    for (const char* name : {"mylist", "my-list"}) {
      tovel_Lists row;
      row.setName(name);
      row.setTopic("T");
      ASSERT_EQ(row.createNew(), tovel_success) << name;
    }
    Global->setIsThereNewMail(false);
    sent_messages.clear();
    counted_bounces.clear();
    saved_sender_ = SendIncomingServerMessage;
    saved_bounce_ = CountIncomingMemberBounce;
    SendIncomingServerMessage = record_message;
    CountIncomingMemberBounce = record_bounce;
  }

  void TearDown() override {
    SendIncomingServerMessage = saved_sender_;
    CountIncomingMemberBounce = saved_bounce_;
    MemberTest::TearDown();
  }

  server_message_sender saved_sender_ = nullptr;
  member_bounce_counter saved_bounce_ = nullptr;

  // Writes the given columns of the list; the others keep their values.
  static void set_list(const Columns& columns, const std::string& name = "mylist") {
    tovel_Lists list;
    list.setName(name);
    ASSERT_EQ(list.retrieveFromName(), tovel_success);
    tovel_StringMap all;
    list.getAll(all);
    for (const auto& [column, value] : columns) all[column] = value;
    list.setAll(all);
    ASSERT_EQ(list.updateDatabase(), tovel_success);
  }

  // A stored inmail row; the columns given override a received message's.
  static std::string queued(std::initializer_list<std::pair<const char*, std::string>> columns) {
    tovel_InMail row;
    tovel_StringMap values = {{"Status", "new"}, {"ByEmail", "T"}, {"Priority", "5"}};
    for (const auto& [column, value] : columns) values[column] = value;
    row.setAll(values);
    EXPECT_EQ(row.createNew(), tovel_success);
    return row.getMessageID();
  }

  // Every column of the Row stored under the message id; none when there is no such row.
  template <typename Row>
  static tovel_StringMap message_row(const std::string& id) {
    Row row;
    row.setMessageID(id);
    tovel_StringMap fields;
    if (row.retrieveFromMessageID() == tovel_success) row.getAll(fields);
    return fields;
  }

  static tovel_StringMap stored(const std::string& id) {
    tovel_InMail row;
    row.setMessageID(id);
    EXPECT_EQ(row.retrieveFromMessageID(), tovel_success) << id;
    tovel_StringMap fields;
    row.getAll(fields);
    return fields;
  }
};
