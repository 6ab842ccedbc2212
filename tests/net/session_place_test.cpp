// A session's place in the counts of its service and of its client address:
// taken with the place, given back once by leave() or by the place's end,
// both counts together, and an address leaves the table with its last
// session.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "net/connection_receiver.h"

namespace {

constexpr uint32_t kFirst = 0x0A090002;   // 10.9.0.2
constexpr uint32_t kSecond = 0x0A090003;  // 10.9.0.3

int32_t smtp_sessions() { return Tcp_Connection_Receiver::GetSMTPSessionNumber(); }

int32_t client_sessions(tcp_service service, uint32_t address) {
  return Tcp_Connection_Receiver::GetClientSessionNumber(service, address);
}

TEST(SessionPlace, CountsTheClientBesideTheService) {
  const int32_t before = smtp_sessions();
  struct Case {
    tcp_service service;
    uint32_t address;
    int32_t client_number;  // when the place is taken
  } cases[] = {
      {tcp_service::smtp, kFirst, 1},  {tcp_service::smtp, kFirst, 2},  {tcp_service::smtp, kSecond, 1},
      {tcp_service::nntp, kFirst, 1},  {tcp_service::smtp, kFirst, 3},
  };
  std::vector<std::unique_ptr<session_place>> places;
  for (const Case& c : cases) {
    places.push_back(std::make_unique<session_place>(c.service, c.address));
    EXPECT_EQ(places.back()->client_number(), c.client_number);
  }
  EXPECT_EQ(places.back()->number(), before + 4);
  EXPECT_EQ(client_sessions(tcp_service::smtp, kFirst), 3);
  EXPECT_EQ(client_sessions(tcp_service::smtp, kSecond), 1);
  EXPECT_EQ(client_sessions(tcp_service::nntp, kFirst), 1);
  EXPECT_EQ(Tcp_Connection_Receiver::GetCountedClients(), 3u);
  places.clear();
  EXPECT_EQ(smtp_sessions(), before);
  EXPECT_EQ(client_sessions(tcp_service::smtp, kFirst), 0);
  EXPECT_EQ(Tcp_Connection_Receiver::GetCountedClients(), 0u);
}

TEST(SessionPlace, LeavingGivesBothCountsBackOnce) {
  const int32_t before = smtp_sessions();
  session_place kept(tcp_service::smtp, kFirst);
  {
    session_place place(tcp_service::smtp, kFirst);
    EXPECT_EQ(place.client_number(), 2);
    EXPECT_EQ(place.leave(), before + 1);
    EXPECT_EQ(client_sessions(tcp_service::smtp, kFirst), 1);
    // Again, and then the place's end: nothing more is given back.
    EXPECT_EQ(place.leave(), before + 1);
  }
  EXPECT_EQ(smtp_sessions(), before + 1);
  EXPECT_EQ(client_sessions(tcp_service::smtp, kFirst), 1);
  EXPECT_EQ(kept.leave(), before);
  EXPECT_EQ(Tcp_Connection_Receiver::GetCountedClients(), 0u);
}

TEST(SessionPlace, APlaceWithoutAClientCountsNoClient) {
  session_place place(tcp_service::wcp);
  EXPECT_EQ(place.client_number(), 0);
  EXPECT_EQ(Tcp_Connection_Receiver::GetCountedClients(), 0u);
}

}  // namespace
