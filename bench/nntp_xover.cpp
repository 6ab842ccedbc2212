// bench/nntp_xover: a news reader's article list of one big group. The
// archive holds N postings of one list (default 10000; realistic headers,
// 2 KB bodies); the connection receiver serves NNTP on loopback in this
// process, and a client sends GROUP and "XOVER 1-" and reads to the final
// ".". Printed: articles per second over the wire, and the same N rows
// loaded through tovel_Messages in-process, with the ratio of the two (the
// protocol's own cost). Best of five runs each. Usage: nntp_xover [postings]
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <thread>

#include "app/commandline.h"
#include "app/init.h"
#include "data/cache.h"
#include "data/config.h"
#include "data/lists.h"
#include "data/messages.h"
#include "dns/dns_cache.h"
#include "dns/udp_socket.h"
#include "foundation/global.h"
#include "foundation/semaphores.h"
#include "foundation/threads.h"
#include "net/connection_receiver.h"
#include "net/nntp_server.h"
#include "tests/support/driver_host.h"
#include "tests/support/scratch_database.h"

namespace {

using clock_type = std::chrono::steady_clock;
using namespace std::chrono_literals;

double seconds_since(clock_type::time_point start) {
  return std::chrono::duration<double>(clock_type::now() - start).count();
}

std::string body_text(std::mt19937& random) {
  static const char* const words[] = {"the", "list", "server", "mail", "message", "reply", "group", "archive",
                                      "subscribe", "digest", "member", "question", "answer", "thanks", "today"};
  std::string body;
  while (body.size() < 2048) {
    std::string line;
    while (line.size() < 70) line += std::string(words[random() % 15]) + " ";
    body += line + "\n";
  }
  return body;
}

bool seed(int postings) {
  tovel_Lists list;
  list.setAll({{"Name", "bench"}, {"Topic", "bench"}, {"Visitors", "T"}, {"NoNNTP", "F"}, {"DescShort", "The bench list"}});
  if (list.createNew() != tovel_success) {
    std::fprintf(stderr, "the list could not be stored\n");
    return false;
  }
  std::mt19937 random(7);
  for (int i = 0; i < postings; ++i) {
    const std::string n = std::to_string(i);
    const std::string from = "Poster " + std::to_string(i % 97) + " <poster" + std::to_string(i % 97) + "@example.com>";
    const std::string subject = "Re: question number " + std::to_string(i / 3) + " about the archive";
    const std::string date = "Tue, 1 Dec 2026 10:" + std::to_string(10 + i % 50) + ":00 +0000";
    const std::string header = "Return-Path: <poster@example.com>\nReceived: from mx.example.com by lists.example\n"
                               "From: " + from + "\nTo: bench@lists.example\nSubject: " + subject + "\nDate: " + date +
                               "\nMessage-ID: <" + n + ".bench@example.com>\nReferences: <" +
                               std::to_string(i > 0 ? i - 1 : 0) + ".bench@example.com>\nMIME-Version: 1.0\n"
                               "Content-Type: text/plain; charset=us-ascii\nX-Mailer: Bench Mailer 1.0";
    tovel_Messages message;
    message.setAll({{"List", "bench"}, {"HdrAll", header}, {"Body", body_text(random)}, {"HdrSubject", subject},
                    {"HdrFrom", from}, {"HdrDate", date}});
    if (message.createNew() != tovel_success) {
      std::fprintf(stderr, "posting %d could not be archived\n", i);
      return false;
    }
  }
  return true;
}

bool send_all(int fd, const std::string& text) {
  size_t sent = 0;
  while (sent < text.size()) {
    ssize_t n = ::send(fd, text.data() + sent, text.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) return false;
    sent += size_t(n);
  }
  return true;
}

// Reads until the text ends with the mark; the count of bytes read.
size_t read_until(int fd, const std::string& mark, std::string& buffer) {
  char chunk[65536];
  while (buffer.size() < mark.size() || buffer.compare(buffer.size() - mark.size(), mark.size(), mark) != 0) {
    ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
    if (n <= 0) return 0;
    buffer.append(chunk, size_t(n));
  }
  return buffer.size();
}

double xover_over_wire(uint16_t port, size_t& lines) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(port);
  to.sin_addr.s_addr = htonl(0x7F000001);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) return -1;
  std::string buffer;
  read_until(fd, "\r\n", buffer);
  buffer.clear();
  send_all(fd, "GROUP bench\r\n");
  read_until(fd, "\r\n", buffer);
  buffer.clear();
  auto start = clock_type::now();
  send_all(fd, "XOVER 1-\r\n");
  read_until(fd, "\r\n.\r\n", buffer);
  double took = seconds_since(start);
  lines = 0;
  for (char c : buffer) lines += c == '\n';
  send_all(fd, "QUIT\r\n");
  ::close(fd);
  return took;
}

double load_in_process(size_t& loaded) {
  auto start = clock_type::now();
  tovel_Messages message;
  message.setList("bench");
  tovel_StringList ids;
  message.fetchIDsBetweenTwoIDsOneList("1", "999999999999999999", ids);
  loaded = 0;
  for (const std::string& id : ids) {
    message.setMessageID(id);
    if (message.retrieveFromMessageID() == tovel_success) ++loaded;
  }
  return seconds_since(start);
}

}  // namespace

int main(int argc, char** argv) {
  const int postings = argc > 1 ? std::atoi(argv[1]) : 10000;
  use_driver_host();
  Semaphores = new tovel_Semaphores;
  Tablefields = new tovel_Tablefields;
  Global = new tovel_Global;
  CommandLine = new tovel_CommandLine;
  CommandLine->runWcpServer = 0;
  CommandLine->runSmtpServer = 0;
  char pattern[] = "/tmp/tovel_bench_XXXXXX";
  const std::string root = mkdtemp(pattern);
  if (!CreateEveryTable(root)) return 2;
  Cache = new tovel_Cache;
  for (const char* setting : {"NntpRecvPort=0", "Bind=127.0.0.1", "DNSServer=127.0.53.78", "HeloText=bench.example"}) {
    std::string word = setting;
    size_t equals = word.find('=');
    tovel_Config().QuickSet(word.substr(0, equals), word.substr(equals + 1));
  }
  std::printf("seeding %d postings...\n", postings);
  if (!seed(postings)) return 2;
  Cache->Init();
  has_loaded_app_configuration = true;
  DnsCache = new tovel_DnsCache;
  if (tovel_Init::Dns_Init() != tovel_success) return 2;
  tovel_Thread receiver(TcpRecv, nullptr, "TCP/IP connection receiving");
  auto deadline = clock_type::now() + 60s;
  while (Tcp_Connection_Receiver::Listeners().empty()) {
    if (clock_type::now() > deadline) return 3;
    std::this_thread::sleep_for(10ms);
  }
  const uint16_t port = Tcp_Connection_Receiver::Listeners().front().port;

  double wire = 1e9, local = 1e9;
  size_t lines = 0, loaded = 0;
  for (int run = 0; run < 5; ++run) {
    wire = std::min(wire, xover_over_wire(port, lines));
    local = std::min(local, load_in_process(loaded));
  }
  std::printf("XOVER 1- over loopback: %zu lines in %.3f s, %.0f articles/s\n", lines, wire, postings / wire);
  std::printf("same rows through tovel_Messages: %zu in %.3f s, %.0f rows/s\n", loaded, local, postings / local);
  std::printf("ratio wire / in-process: %.2f\n", wire / local);

  tovel_Thread::ExitApplicationNow();
  deadline = clock_type::now() + 60s;
  while (tovel_Thread::getThreadLaunchNumber() != 0 && clock_type::now() < deadline)
    std::this_thread::sleep_for(100ms);
  nb_udp_socket::EmptyUdpSocketPile();
  tovel_Table::exit_database(DatabaseTypeDefault);
  std::filesystem::remove_all(root);
  return 0;
}
