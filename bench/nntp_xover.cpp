// bench/nntp_xover: what a news reader waits for in one big group. The
// archive holds N postings of one list (default 10000; realistic headers,
// 2 KB bodies); the connection receiver serves NNTP on loopback in this
// process. A client that acknowledges at once (TCP_QUICKACK after every
// read, TCP_NODELAY) times GROUP, XOVER of the whole group and of its last
// 100 articles, XHDR Subject of the whole group and of its last 100, and 100
// ARTICLEs picked at random; within a round each is the best of three runs
// (GROUP: the median of 200). Given a second argument host:port, the same
// postings are fed to that server (a private INN, see nntp_xover.sh) by IHAVE
// and both are measured in ROUNDS rounds (default 5), the rounds alternating
// which server goes first, so that the load of a shared machine falls on both
// alike. Printed: each round's ratios, then per command the medians of both,
// the ratio of the medians and the least and largest ratio of a round; the
// ratios come last. Our server keeps a group's overview while the archive
// is unchanged; the line "XOVER whole, after change" is the XOVER that
// follows a posting archived in another list (INN's line there is its
// plain XOVER). Also printed: the same N rows loaded through tovel_Messages
// in-process. Usage: nntp_xover [postings [host:port [rounds]]]
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <vector>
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

// A client connection that acknowledges every segment at once, so that the
// times are the server's own and not the peers' delayed acknowledgements.
struct reader_client {
  int fd = -1;
  std::string buffer;

  bool open(uint32_t address, uint16_t port, bool reader_mode) {
    fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = htonl(address);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) return false;
    int on = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    if (line().empty()) return false;
    return !reader_mode || ask("MODE READER").starts_with("20");
  }
  ~reader_client() {
    if (fd >= 0) {
      send_all(fd, "QUIT\r\n");
      ::close(fd);
    }
  }
  // Reads until the text read ends with the mark.
  bool read_until(const char* mark) {
    const std::string end = mark;
    buffer.clear();
    char chunk[65536];
    while (buffer.size() < end.size() || buffer.compare(buffer.size() - end.size(), end.size(), end) != 0) {
      ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
      if (n <= 0) return false;
      int on = 1;
      ::setsockopt(fd, IPPROTO_TCP, TCP_QUICKACK, &on, sizeof on);
      buffer.append(chunk, size_t(n));
    }
    return true;
  }
  std::string line() { return read_until("\r\n") ? buffer : ""; }
  std::string ask(const std::string& command) { return send_all(fd, command + "\r\n") ? line() : ""; }
  // A multi-line reply whole; its line count, first line included.
  size_t ask_block(const std::string& command) {
    if (!send_all(fd, command + "\r\n") || !read_until("\r\n.\r\n")) return 0;
    return size_t(std::count(buffer.begin(), buffer.end(), '\n'));
  }
};

struct group_range {
  uint64_t count = 0, low = 0, high = 0;
};

group_range read_group(const std::string& reply) {
  group_range range;
  unsigned long long count = 0, low = 0, high = 0;
  if (std::sscanf(reply.c_str(), "211 %llu %llu %llu", &count, &low, &high) == 3) range = {count, low, high};
  return range;
}

// The times of one server: seconds for each command, the lines it gave.
struct figures {
  double group = 0, xover = 0, xover_changed = 0, xover_last = 0, xhdr = 0, xhdr_last = 0, articles = 0;
  size_t group_lines = 1, xover_lines = 0, xover_last_lines = 0, xhdr_lines = 0, xhdr_last_lines = 0,
         article_lines = 0;
};

constexpr int kRunsPerRound = 3;

double best_of(int runs, auto&& once) {
  double best = 1e9;
  for (int run = 0; run < runs; ++run) {
    auto start = clock_type::now();
    once();
    best = std::min(best, seconds_since(start));
  }
  return best;
}

// Archives one posting of another list: the archive has changed, the
// group has not.
void change_archive() {
  tovel_Messages message;
  message.setAll({{"List", "elsewhere"}, {"HdrAll", "From: other@example.com\nSubject: elsewhere"}, {"Body", "x\n"}});
  message.createNew();
}

// `change`, when given, is called before each run of the line "XOVER whole
// group, first after a change"; without it that line is the plain XOVER's.
bool measure(uint32_t address, uint16_t port, bool reader_mode, figures& out, void (*change)() = nullptr) {
  reader_client client;
  if (!client.open(address, port, reader_mode)) return false;
  const group_range range = read_group(client.ask("GROUP bench"));
  if (range.count == 0) return false;
  std::vector<double> groups;
  for (int i = 0; i < 200; ++i) {
    auto start = clock_type::now();
    client.ask("GROUP bench");
    groups.push_back(seconds_since(start));
  }
  std::sort(groups.begin(), groups.end());
  out.group = groups[groups.size() / 2];
  const std::string whole = std::to_string(range.low) + "-" + std::to_string(range.high);
  const std::string last =
      std::to_string(range.high >= 99 + range.low ? range.high - 99 : range.low) + "-" + std::to_string(range.high);
  out.xover = best_of(kRunsPerRound, [&] { out.xover_lines = client.ask_block("XOVER " + whole); });
  if (change != nullptr) {
    out.xover_changed = 1e9;
    for (int run = 0; run < kRunsPerRound; ++run) {
      change();
      auto start = clock_type::now();
      client.ask_block("XOVER " + whole);
      out.xover_changed = std::min(out.xover_changed, seconds_since(start));
    }
  } else {
    out.xover_changed = out.xover;
  }
  out.xover_last = best_of(kRunsPerRound, [&] { out.xover_last_lines = client.ask_block("XOVER " + last); });
  out.xhdr = best_of(kRunsPerRound, [&] { out.xhdr_lines = client.ask_block("XHDR Subject " + whole); });
  out.xhdr_last = best_of(kRunsPerRound, [&] { out.xhdr_last_lines = client.ask_block("XHDR Subject " + last); });
  // The same picks on both servers: the k-th article of the group, as each
  // numbers them.
  deqString numbers;
  client.ask_block("LISTGROUP bench");
  for (size_t at = client.buffer.find("\r\n"); at != std::string::npos;) {
    size_t next = client.buffer.find("\r\n", at + 2);
    if (next == std::string::npos) break;
    std::string number = client.buffer.substr(at + 2, next - at - 2);
    if (number != ".") numbers.push_back(number);
    at = next;
  }
  if (numbers.empty()) return false;
  out.articles = best_of(kRunsPerRound, [&] {
    std::mt19937 random(11);
    out.article_lines = 0;
    for (int i = 0; i < 100; ++i) out.article_lines += client.ask_block("ARTICLE " + numbers[random() % numbers.size()]);
  });
  return true;
}

// The postings fed to the other server: the archive's own header block and
// body, with the two headers a news server needs.
bool feed_peer(uint32_t address, uint16_t port, int postings) {
  reader_client client;
  if (!client.open(address, port, false)) return false;
  tovel_Messages message;
  message.setList("bench");
  tovel_StringList ids;
  message.fetchIDsBetweenTwoIDsOneList("1", "999999999999999999", ids);
  size_t fed = 0;
  for (const std::string& id : ids) {
    message.setMessageID(id);
    if (message.retrieveFromMessageID() != tovel_success) continue;
    std::string article = "Path: bench\nNewsgroups: bench\n" + message.getHdrAll() + "\n\n" + message.getBody();
    std::erase(article, '\r');
    const size_t at = article.find("Message-ID: ");
    const std::string message_id = article.substr(at + 12, article.find('\n', at) - at - 12);
    std::string wire;
    size_t line_start = 0;
    while (line_start < article.size()) {
      size_t end = article.find('\n', line_start);
      if (end == std::string::npos) end = article.size();
      if (article[line_start] == '.') wire += ".";
      wire.append(article, line_start, end - line_start);
      wire += "\r\n";
      line_start = end + 1;
    }
    std::string reply = client.ask("IHAVE " + message_id);
    if (reply.starts_with("335")) reply = client.ask(wire + ".");
    if (reply.starts_with("235"))
      ++fed;
    else if (fed == 0)
      std::printf("the peer refused %s: %s", message_id.c_str(), reply.c_str());
  }
  std::printf("fed %zu of %d postings to the peer\n", fed, postings);
  return fed == size_t(postings);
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

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const size_t n = values.size();
  return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// One command's line of the summary: the medians over the rounds, then the
// ratio of the medians and the spread of the rounds' ratios.
void print_row(const char* what, const std::vector<figures>& ours, const std::vector<figures>& theirs,
               double figures::*time, size_t figures::*lines, bool peer) {
  std::vector<double> our_times, their_times, ratios;
  for (size_t round = 0; round < ours.size(); ++round) {
    our_times.push_back(ours[round].*time);
    if (peer) {
      their_times.push_back(theirs[round].*time);
      ratios.push_back(ours[round].*time / theirs[round].*time);
    }
  }
  const double mine = median(our_times);
  if (!peer) {
    std::printf("%-26s %10.3f ms %7zu lines\n", what, mine * 1e3, ours.back().*lines);
    return;
  }
  const double other = median(their_times);
  std::printf("%-26s %10.3f ms %7zu lines %10.3f ms %7zu lines %7.2f  (%.2f-%.2f)\n", what, mine * 1e3,
              ours.back().*lines, other * 1e3, theirs.back().*lines, mine / other,
              *std::min_element(ratios.begin(), ratios.end()), *std::max_element(ratios.begin(), ratios.end()));
}

struct command_row {
  const char* what;
  double figures::*time;
  size_t figures::*lines;
};

constexpr command_row kRows[] = {
    {"GROUP (median of 200)", &figures::group, &figures::group_lines},
    {"XOVER whole group", &figures::xover, &figures::xover_lines},
    {"XOVER whole, after change", &figures::xover_changed, &figures::xover_lines},
    {"XOVER last 100", &figures::xover_last, &figures::xover_last_lines},
    {"XHDR Subject whole group", &figures::xhdr, &figures::xhdr_lines},
    {"XHDR Subject last 100", &figures::xhdr_last, &figures::xhdr_last_lines},
    {"ARTICLE x100 random", &figures::articles, &figures::article_lines},
};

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

  // The other server, when one is named: fed first, then measured.
  uint32_t peer_address = 0;
  uint16_t peer_port = 0;
  if (argc > 2) {
    const std::string peer = argv[2];
    const size_t colon = peer.rfind(':');
    in_addr parsed{};
    if (colon == std::string::npos || inet_pton(AF_INET, peer.substr(0, colon).c_str(), &parsed) != 1) return 2;
    peer_address = ntohl(parsed.s_addr);
    peer_port = uint16_t(std::atoi(peer.c_str() + colon + 1));
    if (!feed_peer(peer_address, peer_port, postings)) return 4;
    // The peer writes its overview as it files each article; wait until its
    // group shows them all.
    for (int tries = 0; tries < 300; ++tries) {
      reader_client probe;
      if (probe.open(peer_address, peer_port, true) && read_group(probe.ask("GROUP bench")).count >= uint64_t(postings))
        break;
      std::this_thread::sleep_for(100ms);
    }
  }
  const bool peer = peer_port != 0;
  const int rounds = peer && argc > 3 ? std::max(1, std::atoi(argv[3])) : (peer ? 5 : 1);
  std::vector<figures> ours(static_cast<size_t>(rounds)), theirs(static_cast<size_t>(rounds));
  for (int round = 0; round < rounds; ++round) {
    const bool ours_first = round % 2 == 0;
    for (int turn = 0; turn < (peer ? 2 : 1); ++turn) {
      if ((turn == 0) == ours_first) {
        if (!measure(0x7F000001, port, false, ours[size_t(round)], change_archive)) return 5;
      } else if (!measure(peer_address, peer_port, true, theirs[size_t(round)])) {
        return 6;
      }
    }
    if (!peer) continue;
    const figures& a = ours[size_t(round)];
    const figures& b = theirs[size_t(round)];
    std::printf("round %d (%s first): XOVER %.2f, XOVER last 100 %.2f, XHDR %.2f, XHDR last 100 %.2f, "
                "ARTICLE x100 %.2f\n",
                round + 1, ours_first ? "tovel" : "peer", a.xover / b.xover, a.xover_last / b.xover_last,
                a.xhdr / b.xhdr, a.xhdr_last / b.xhdr_last, a.articles / b.articles);
  }
  double local = 1e9;
  size_t loaded = 0;
  for (int run = 0; run < 5; ++run) local = std::min(local, load_in_process(loaded));
  std::printf("rows through tovel_Messages: %zu in %.4f s (XOVER / in-process %.2f)\n", loaded, local,
              median([&] {
                std::vector<double> times;
                for (const figures& f : ours) times.push_back(f.xover);
                return times;
              }()) / local);

  if (peer) std::printf("medians of %d rounds; ratio = tovel / peer, then the least and largest ratio of a round\n", rounds);
  std::printf("%-26s %12s %13s %12s %13s %7s\n", "command", "tovel", "", peer ? "peer" : "", "", peer ? "ratio" : "");
  for (const command_row& row : kRows) print_row(row.what, ours, theirs, row.time, row.lines, peer);

  tovel_Thread::ExitApplicationNow();
  deadline = clock_type::now() + 60s;
  while (tovel_Thread::getThreadLaunchNumber() != 0 && clock_type::now() < deadline)
    std::this_thread::sleep_for(100ms);
  nb_udp_socket::EmptyUdpSocketPile();
  tovel_Table::exit_database(DatabaseTypeDefault);
  std::filesystem::remove_all(root);
  return 0;
}
