// The connection receiver with only its NNTP listeners, in a process of its
// own, over a fresh database seeded with the news readers' fixture:
//   lists   open (visitors), closed (members only, SMTPFrom set), siteonly
//           (members only, a list of site "north"), hidden (NoNNTP), empty
//           (visitors, nothing archived)
//   members alice@example.com on closed (password "alicepw"), bob@example.com
//           on closed (no password), carol@example.com on siteonly ("carolpw")
//   people  Root / root@example.com ("rootpw", server administrator),
//           Norther / north@example.com ("northpw", administrator of "north")
//   archive open: dots, plain; closed: secret; siteonly: local; open: later
//           (archived in that order, so the numbers of open have gaps);
//           news (visitors, a description beginning with "."): hello, folded,
//           reply (a folded References, a TAB in its subject, which
//           the archive's column holds as "-"), spam
//           The word indexer has indexed every posting before "ready".
//
//   nntp_driver DB_DIRECTORY [Key=Value ...] [trace] [read-seconds=N]
//
// DNSServer should be among the settings: start-up's DNS set-up needs one.
//
// It prints "listener nntp ADDRESS PORT" per listener, "article NAME NUMBER"
// per archived posting, then "ready"; the line "stop" (or the end of input)
// on standard input shuts it down, after which it prints "stopped". Every
// wait is bounded; a driver left waiting ends with status 3.
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <iostream>
#include <string>
#include <thread>

#include "app/commandline.h"
#include "app/init.h"
#include "data/cache.h"
#include "data/config.h"
#include "data/lists.h"
#include "data/members.h"
#include "data/messages.h"
#include "data/people.h"
#include "data/sites.h"
#include "data/topics.h"
#include "db/table.h"
#include "dns/dns_cache.h"
#include "dns/udp_socket.h"
#include "db/tablefields.h"
#include "foundation/conversions.h"
#include "foundation/debug.h"
#include "foundation/global.h"
#include "foundation/host.h"
#include "foundation/semaphores.h"
#include "foundation/threads.h"
#include "net/connection_receiver.h"
#include "net/nntp_server.h"
#include "outgoing/mail_header.h"
#include "tests/support/driver_host.h"
#include "tests/support/scratch_database.h"

namespace {

using namespace std::chrono_literals;
constexpr auto kLongestWait = 240s;
constexpr int kTimedOut = 3;

bool seeded(tovel_result result, const char* what) {
  if (result != tovel_success) std::cerr << "seeding failed: " << what << std::endl;
  return result == tovel_success;
}

bool seed_lists() {
  struct row {
    const char* name;
    const char* topic;
    const char* visitors;
    const char* no_nntp;
    const char* smtp_from;
  };
  const row rows[] = {{"open", "south", "T", "F", ""},
                      {"closed", "south", "F", "F", "Closed List <closed@lists.example>"},
                      {"siteonly", "northern", "F", "F", ""},
                      {"hidden", "south", "T", "T", ""},
                      {"empty", "south", "T", "F", ""},
                      {"news", "south", "T", "F", ""}};
  for (const row& r : rows) {
    tovel_Lists list;
    list.setAll({{"Name", r.name}, {"Topic", r.topic}, {"Visitors", r.visitors}, {"NoNNTP", r.no_nntp},
                 {"SMTPFrom", r.smtp_from}, {"DescShort", std::string(r.name) == "news" ? ".news of the day" : std::string("The ") + r.name + " list"}});
    if (!seeded(list.createNew(), r.name)) return false;
  }
  for (auto [title, site] : {std::pair{"south", "south"}, std::pair{"northern", "north"}}) {
    tovel_Topics topic;
    topic.setTitle(title);
    topic.setSiteName(site);
    if (!seeded(topic.createNew(), title)) return false;
    tovel_Sites row;
    row.setName(site);
    row.setDomainName(std::string(site) + ".example");
    if (!seeded(row.createNew(), site)) return false;
  }
  return true;
}

bool seed_people() {
  struct member {
    const char* address;
    const char* list;
    const char* password;
  };
  for (const member& m : {member{"alice@example.com", "closed", "alicepw"}, member{"bob@example.com", "closed", ""},
                          member{"carol@example.com", "siteonly", "carolpw"}}) {
    tovel_Members row;
    row.setEmailAddr(m.address);
    row.setList(m.list);
    row.setPassword(m.password);
    row.setMemberType("normal");
    row.setSubType("mail");
    if (!seeded(row.createNew(false), m.address)) return false;
  }
  struct person {
    const char* name;
    const char* address;
    const char* password;
    const char* server;
    const char* site;
    const char* sites;
  };
  for (const person& p : {person{"Root", "root@example.com", "rootpw", "T", "F", ""},
                          person{"Norther", "north@example.com", "northpw", "F", "T", "north"}}) {
    tovel_People row;
    row.setAll({{"Name", p.name}, {"EmailAddr", p.address}, {"Password", p.password}, {"ServerAdm", p.server},
                {"SiteAdmin", p.site}, {"WhatSites", p.sites}, {"Site", "all"}});
    if (!seeded(row.createNew(), p.name)) return false;
  }
  return true;
}

bool seed_archive() {
  struct posting {
    const char* key;
    const char* list;
    const char* header;
    const char* body;
  };
  const posting postings[] = {
      {"dots", "open",
       "From: Dora <dora@example.com>\nSubject: dots\nMessage-Id: <abc@example.com>\n.Odd: header line",
       ".\nline one\n.\n..x\n.leading\n\nlast line"},
      {"plain", "open", "From: Paul <paul@example.com>\nSubject: plain", "just text"},
      {"secret", "closed", "From: Alice <alice@example.com>\nSubject: members only", "for members"},
      {"local", "siteonly", "From: Carol <carol@example.com>\nSubject: site", "for the site"},
      {"later", "open", "From: Lena <lena@example.com>\nSubject: later", "the last one"},
      {"hello", "news", "From: Hal <hal@example.com>\nSubject: hello world\nDate: Mon, 1 Jun 2026 10:00:00 +0000",
       "greetings foo to all\nsecond line\n"},
      {"folded", "news", "From: Fay <fay@example.com>\nSubject: a folded\n\tsubject line\nX-Mailer: Quill 2",
       "nothing special here\n"},
      {"reply", "news",
       "From: Ray <ray@example.com>\nSubject: Re:\thello foo\nReferences: <1@news>\n\t<2@news>\n"
       "Date: Tue, 2 Jun 2026 11:00:00 +0000",
       "hello again world\n"},
      {"spam", "news", "From: Sam <sam@example.com>\nSubject: buy now", "spam spam world\n"}};
  for (const posting& p : postings) {
    tovel_Messages message;
    // The columns the archiving step fills from the header.
    tovel_mail_header header;
    header.ParseMessageHeader(p.header);
    message.setAll({{"List", p.list}, {"HdrAll", p.header}, {"Body", p.body}, {"HdrSubject", header.get("Subject")},
                    {"HdrFrom", header.get("From")}, {"HdrDate", header.get("Date")}});
    if (!seeded(message.createNew(), p.key)) return false;
    std::cout << "article " << p.key << " " << message.getMessageID() << "\n";
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  use_driver_host();
  Semaphores = new tovel_Semaphores;
  Tablefields = new tovel_Tablefields;
  Global = new tovel_Global;
  CommandLine = new tovel_CommandLine;
  CommandLine->runWcpServer = 0;
  CommandLine->runSmtpServer = 0;
  if (!CreateEveryTable(argv[1])) return 2;
  Cache = new tovel_Cache;
  for (int i = 2; i < argc; ++i) {
    std::string word = argv[i];
    size_t equals = word.find('=');
    if (word == "trace") SetShouldDisplayDebugMessages(true);
    else if (word.rfind("read-seconds=", 0) == 0)
      tovel_NNTPServer::read_timeout_seconds = String2ULong(word.substr(13));
    else if (equals != std::string::npos)
      tovel_Config().QuickSet(word.substr(0, equals), word.substr(equals + 1));
  }
  if (!seed_lists() || !seed_people() || !seed_archive()) return 2;
  if (DoIndexer() != tovel_success) return 2;
  Cache->Init();
  has_loaded_app_configuration = true;
  // As the start-up does: the DNS cache and the configured servers, so that
  // the sessions' reverse lookups ask only the DNSServer given.
  DnsCache = new tovel_DnsCache;
  if (tovel_Init::Dns_Init() != tovel_success) return 2;

  tovel_Thread receiver(TcpRecv, nullptr, "TCP/IP connection receiving");
  auto deadline = std::chrono::steady_clock::now() + kLongestWait;
  while (Tcp_Connection_Receiver::Listeners().empty() && tovel_Thread::getThreadLaunchNumber() != 0) {
    if (std::chrono::steady_clock::now() > deadline) return kTimedOut;
    std::this_thread::sleep_for(10ms);
  }
  for (const tcp_listener& listener : Tcp_Connection_Receiver::Listeners())
    std::cout << "listener nntp " << IPLong2String(listener.address) << " " << listener.port << "\n";
  std::cout << "ready" << std::endl;

  bool stopping = false;
  while (!stopping || tovel_Thread::getThreadLaunchNumber() != 0) {
    if (std::chrono::steady_clock::now() > deadline) return kTimedOut;
    if (stopping) {
      std::this_thread::sleep_for(100ms);
    } else if (next_driver_command() == "stop") {
      tovel_Thread::ExitApplicationNow();
      stopping = true;
    }
  }
  nb_udp_socket::EmptyUdpSocketPile();
  AssertNetworkObjectsGone();
  tovel_Table::exit_database(DatabaseTypeDefault);
  std::cout << "stopped" << std::endl;
  return 0;
}
