// bench/delivery_driver: our side of bench/delivery-vs-postfix. Fills a list
// of RECIPIENTS members spread over DOMAINS domains ("u<i>@d<i % DOMAINS>" +
// SUFFIX), queues one outmail row to all of them and times its send job with
// the real engine: the recipient loop, the mail send loop and its sessions,
// the exchangers resolved through the DNS server given, delivered to whatever
// that server names. At most SESSIONS sessions at once and PER_DOMAIN per
// domain. Prints "tovel SECONDS DELIVERED FAILED".
//
//   delivery_driver RECIPIENTS DOMAINS SUFFIX DNS_ADDRESS SESSIONS PER_DOMAIN
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>

#include "bench/bench_database.h"
#include "data/members.h"
#include "data/outmail.h"
#include "db/id.h"
#include "dns/dns_cache.h"
#include "dns/resolver.h"
#include "foundation/global.h"
#include "foundation/host.h"
#include "foundation/semaphores.h"
#include "outgoing/mail_queue.h"
#include "outgoing/send_job.h"
#include "outgoing/smtp_session.h"

int main(int argc, char** argv) {
  if (argc != 7) {
    std::fprintf(stderr, "usage: delivery_driver RECIPIENTS DOMAINS SUFFIX DNS_ADDRESS SESSIONS PER_DOMAIN\n");
    return 2;
  }
  const int recipients = std::stoi(argv[1]);
  const int domains = std::stoi(argv[2]);
  const std::string suffix = argv[3];
  const uint32_t dns = IPString2ULong(argv[4]);
  const uint32_t sessions = static_cast<uint32_t>(std::stoul(argv[5]));
  const uint32_t per_domain = static_cast<uint32_t>(std::stoul(argv[6]));

  const std::string root = BenchDatabaseStart();
  ApplicationDirectory = root + "/";
  DirectorySeparatorString = "/";
  BenchCreateTables({"members", "subtopic", "outmail", "config"});
  Global = new tovel_Global;
  Global->setMaxMailThreads();
  Global->max_smtp_threads = sessions;
  Global->max_connections_per_domain = per_domain;
  DEFAULT_MAX_CONNECTIONS_PER_HOSTNAME = per_domain;
  Global->setMaxConnectionsPerIpAddress(per_domain);
  Global->setMaxSimultaneousDnsQueries(10);
  DnsCache = new tovel_DnsCache;
  tovel_Resolver::storeDnsServerTcpipAddress({dns});
  tovel_ID::resetIDs();

  std::string ids;
  for (int i = 0; i < recipients; ++i) {
    tovel_Members member;
    member.setList("big");
    member.setEmailAddr("u" + std::to_string(i) + "@d" + std::to_string(i % domains) + suffix);
    member.setMemberType("normal");
    member.createNew(false);
    ids += (i == 0 ? "" : " ") + member.getMemberID();
  }
  std::string body;
  for (int i = 0; i < 30; ++i) body += "A line of the weekly news, long enough to look like one.\n";
  const std::string id = BenchQueuePosting(ids, body);

  // The greeting name and the outgoing address are worked out once, before
  // the clock starts, as in the server once its configuration is loaded.
  has_loaded_app_configuration = true;
  buildHeloString();
  std::thread watcher([] { tovel_EmailMessageNB::nb_mail_send(nullptr); });
  const auto start = std::chrono::steady_clock::now();
  tovel_MailSend job;
  job.MessageID = id;
  job.sendByMessageID();
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf("tovel %.3f %zu %zu\n", seconds, static_cast<size_t>(job.IDSuccessRecipients.count()), static_cast<size_t>(job.IDFailedRecipients.count()));
  std::fflush(stdout);
  leave_mail_send_loop = true;
  watcher.join();
  tovel_Table::exit_database(DatabaseTypeXBase);
  std::filesystem::remove_all(root);
  return 0;
}
