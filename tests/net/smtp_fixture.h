// An SMTP session of the receiver on a loopback connection, run in this
// process over a fresh database that holds a site, a topic and the list
// "main", with the inmail and members tables. The client end is a blocking
// socket; each reply is read whole (a multi-line reply up to its last line).
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

#include "../data/data_fixture.h"
#include "tests/support/loopback_host.h"
#include "data/config.h"
#include "data/inmail.h"
#include "foundation/host.h"
#include "foundation/vocab.h"
#include "foundation/nb_socket.h"
#include "net/smtp_server.h"

class SmtpTest : public DataTest {
 protected:
  void SetUp() override {
    DataTest::SetUp();
    UseLoopbackReverseNames();
    start_lists();
    for (const char* table : {"inmail", "members", "people", "log"}) create_table(table);
    site_with_topics("Main", {"T"});
    tovel_Lists list;
    list.setName("main");
    list.setTopic("T");
    ASSERT_EQ(list.createNew(), tovel_success);
  }
  void TearDown() override {
    finish();
    DataTest::TearDown();
  }

  static void set(const std::string& key, const std::string& value) {
    ASSERT_EQ(tovel_Config().QuickSet(key, value), tovel_success);
  }
  // The cache and the receive rules from the config table as it is now.
  static void load() { captured_stdout([] { EXPECT_EQ(Cache->Init(), tovel_success); }); }

  // Starts a session for a client that the server sees at `peer`; the
  // greeting is returned.
  std::string connect(uint32_t peer = 0x7F000001) {
    finish();
    int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address = make_socket_address(0x7F000001, 0);
    EXPECT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    EXPECT_EQ(::listen(listener, 1), 0);
    socklen_t length = sizeof address;
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
    client_ = ::socket(AF_INET, SOCK_STREAM, 0);
    EXPECT_EQ(::connect(client_, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    int accepted = ::accept(listener, nullptr, nullptr);
    ::close(listener);
    timeval wait{60, 0};
    ::setsockopt(client_, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    server_ = std::thread([accepted, peer] {
      RunSmtpServerSession(accepted, peer);
      ::close(accepted);
    });
    return reply();
  }

  // Waits for the session's end; the client end is closed.
  void finish() {
    if (client_ >= 0) ::shutdown(client_, SHUT_WR);
    if (server_.joinable()) server_.join();
    if (client_ >= 0) ::close(client_);
    client_ = -1;
  }

  void send(const std::string& text) {
    size_t sent = 0;
    while (sent < text.size()) {
      ssize_t n = ::send(client_, text.data() + sent, text.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) return;
      sent += size_t(n);
    }
  }

  // One reply without its last CR LF: lines up to one whose fourth byte is a
  // blank. "" when the server closed.
  std::string reply() {
    std::string text, line;
    for (;;) {
      char c;
      if (::recv(client_, &c, 1, 0) != 1) return text + line;
      line += c;
      if (line.size() >= 2 && line.compare(line.size() - 2, 2, "\r\n") == 0) {
        bool last = line.size() < 4 || line[3] != '-';
        text += line;
        line.clear();
        if (last) break;
      }
    }
    text.resize(text.size() - 2);
    return text;
  }

  std::string say(const std::string& command) {
    send(command + "\r\n");
    return reply();
  }

  // True when the server closed the connection without another byte.
  bool closed() {
    char c;
    return ::recv(client_, &c, 1, 0) == 0;
  }

  // Whether a byte waits on the client end now.
  bool reply_waiting() const {
    pollfd p{client_, POLLIN, 0};
    return ::poll(&p, 1, 0) > 0;
  }

  static std::string host() { return IP2Hostname(0x7F000001); }

  // Every live inmail row's columns, in MessageID order.
  static std::vector<tovel_StringMap> inmail_rows() {
    std::vector<tovel_StringMap> rows;
    tovel_InMail reader;
    tovel_StringList ids;
    reader.getAllIDs(ids);
    for (const std::string& id : ids) {
      tovel_InMail row;
      row.setMessageID(id);
      if (row.retrieveFromMessageID() != tovel_success) continue;
      tovel_StringMap columns;
      row.getAll(columns);
      for (auto& [name, value] : columns) std::erase(value, '\r');
      rows.push_back(columns);
    }
    return rows;
  }

  int client_ = -1;
  std::thread server_;
};
