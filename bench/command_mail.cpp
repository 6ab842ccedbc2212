// bench/command_mail: the command-mail interpreter over a large message. A
// body of about 1 MB and one of about 10 MB, each once as one "<<" group of
// short lines (joined into one command line) and once as comment lines, are
// read by process_listserv; the time should grow with the size (ratio near
// 10), not with its square. The message is held in memory, so no row is
// written and only the interpreter is measured; the reply is dropped.
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>

#include "bench/bench_database.h"
#include "data/cache.h"
#include "foundation/global.h"
#include "incoming/fakeable_calls.h"
#include "incoming/one_incoming.h"

namespace {

using clock_type = std::chrono::steady_clock;

tovel_result drop_message(const std::string&, const std::string&, const std::string&, const std::string&,
                          const std::string&, const std::string&, const std::string&, const std::string&,
                          const std::string&, const std::string&, const std::string&, bool, const std::string&) {
  return tovel_success;
}

// Lines of 50 bytes: 20,000 of them make about 1 MB.
std::string body_of(uint32_t lines, bool group) {
  std::string body;
  body.reserve(lines * 51 + 16);
  const std::string filler(40, 'x');
  for (uint32_t i = 0; i < lines; ++i) {
    if (group) body += (i == 0 ? "frob <<" : i + 1 == lines ? ">>" : "") + filler + "\n";
    else body += "# comment " + filler + "\n";
  }
  return body;
}

double seconds_for(const std::string& body) {
  tovel_InMail record;
  record.setMessageID("9999999001");
  record.setTo("tovel@lists.example");
  record.setHdrFromSpc("ann@example.org");
  record.setHdrAll("From: ann@example.org\n");
  record.setBody(body);
  tovel_OneIncoming message(record);
  message.destination = tovel_OneIncoming::DEST_COMMAND;
  const auto start = clock_type::now();
  message.process_listserv();
  return std::chrono::duration<double>(clock_type::now() - start).count();
}

}  // namespace

int main() {
  Semaphores = new tovel_Semaphores();
  Global = new tovel_Global();
  const std::string root = BenchDatabaseStart();
  BenchCreateTables({"config", "lists", "sites", "topics", "members", "phrases", "inmail", "outmail"});
  Cache = new tovel_Cache();
  Cache->refreshCommandWords();
  SendIncomingServerMessage = drop_message;
  for (bool group : {true, false}) {
    seconds_for(body_of(1000, group));  // first-use costs out of the figures
    const double small = seconds_for(body_of(20000, group));
    const double large = seconds_for(body_of(200000, group));
    std::printf("%-8s 1 MB %8.3f s   10 MB %8.3f s   ratio %5.1f\n", group ? "group" : "comments", small, large,
                large / small);
  }
  tovel_Table::exit_database(DatabaseTypeXBase);
  std::filesystem::remove_all(root);
  return 0;
}
