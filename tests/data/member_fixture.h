// A fresh database with the lists, members and subtopic tables beside the
// site data, an empty member-id cache switched on, and helpers that store a
// member, read a row past the class and the cache, and look into the cache.
#pragma once

#include <string>

#include "data/members.h"
#include "data_fixture.h"
#include "db/id.h"
#include "foundation/stringlists.h"
#include "foundation/vocab.h"

class MemberTest : public DataTest {
 protected:
  void SetUp() override {
    DataTest::SetUp();
    for (const char* table : {"lists", "members", "subtopic"}) create_table(table);
    tovel_ID::resetIDs();
    tovel_Members::EmptyCacheForNewDatabase();
    tovel_Members::UseMemberIdCache = true;
  }
  void TearDown() override {
    tovel_Members::UseMemberIdCache = true;
    DataTest::TearDown();
  }

  // Stores a member and gives its number.
  static std::string member_of(const std::string& list, const std::string& address, const std::string& type,
                               const std::string& full_name = "", const std::string& extra_column = "",
                               const std::string& extra_value = "") {
    tovel_Members member;
    member.setList(list);
    member.setEmailAddr(address);
    member.setMemberType(type);
    member.setFullName(full_name);
    if (!extra_column.empty()) member.setNamedKey(extra_column, extra_value);
    if (member.createNew(false) != tovel_success) return "<not created>";
    return member.getMemberID();
  }

  // The live row of the number as the table holds it ({"<none>", ""} when there is none).
  static tovel_StringMap in_table(const std::string& id) {
    tovel_Row reader(shape());
    tovel_StringMap row;
    if (reader.find_row(str.members.MemberID, id, row) != tovel_success) return {{"<none>", ""}};
    return row;
  }

  static void delete_row(const std::string& id) {
    tovel_Members member;
    member.setMemberID(id);
    member.deleteFromMemberID();
  }

  // The cached address of the number, "" when the cache has none; the
  // lookup is counted, so tests of the counters do not use it.
  static std::string cached_address(const std::string& id) {
    std::string address;
    return tovel_Members::CachedMemberIdLookup(id, address) == tovel_yes ? address : "";
  }

  // The member's stored subtopic names, sorted, joined by commas.
  static std::string stored_subtopics(const std::string& id) {
    tovel_Row subtopics(subtopic_shape());
    tovel_StringList names;
    subtopics.scan().fetchAllNamedByOneKeySorted(subtopics.fields(), str.subtopic.MemberID, id,
                                                 str.subtopic.SubTopic, str.subtopic.SubTopic, names);
    std::string joined;
    Collapse2String(names, ",", joined);
    return joined;
  }

  static void add_subtopic_row(const std::string& id, const std::string& name) {
    tovel_Row subtopics(subtopic_shape());
    ASSERT_EQ(subtopics.insert({{"MemberID", id}, {"SubTopic", name}, {"List", "sales"}}), tovel_success);
  }

  static const tovel_RowShape& shape() {
    static const tovel_RowShape members{"members", &tovel_Tablefields::members, {&str.members.MemberID}, 0};
    return members;
  }
  static const tovel_RowShape& subtopic_shape() {
    static const tovel_RowShape subtopic{"subtopic", &tovel_Tablefields::subtopic, {&str.subtopic.MemberID}, 0};
    return subtopic;
  }
};
