/*
 * Runs the command session of one accepted connection. Interpreter wraps the descriptor in a
 * socket, DoInterpreter admits the peer and then reads lines: a line that matches a command is
 * executed, and any other line is added to the session's program. A run hands text to the
 * interpreter with the session's variables, which therefore last from run to run until erased. The
 * allowed hosts and the word table are shared by all sessions. The word table is read without a
 * lock, so initWcp has to finish before the first session starts and exitWcp has to wait until the
 * last has ended.
 */
#include "wcp/wcp_server.h"

#include <array>
#include <exception>
#include <memory>
#include <mutex>
#include <set>

#include "data/cache.h"
#include "db/table.h"
#include "foundation/conversions.h"
#include "foundation/debug.h"
#include "foundation/display.h"
#include "foundation/host.h"
#include "foundation/password_hash.h"
#include "foundation/semaphores.h"
#include "foundation/stringlists.h"
#include "foundation/threads.h"
#include "foundation/vocab.h"
#include "net/connection_receiver.h"
#include "foundation/nb_socket.h"
#include "wcp/subsystem_facade.h"

std::atomic<bool> tvl_WcpServer::ENABLE_WCP_CONSOLE_TRACE{false};
// Applies to the name and to the password separately, so a login may take up to twice this long.
std::atomic<unsigned long> tvl_WcpServer::login_seconds{90};
std::map<std::string, tvl_WcpServer::LegalWcpWords> tvl_WcpServer::WcpWords;

namespace {

// How long a logged-in session may wait for its next line, a little under 28 hours; the limit
// below is for one write, five minutes.
constexpr unsigned long kCommandSeconds = 100000;
constexpr unsigned long kWriteSeconds = 300;
const std::string kPrompt = "%% ";

using host_set = std::set<uint32_t>;

// The live set is replaced whole; a reader copies the pointer under the
// mutex and tests its own copy, so a rebuild never shows half a set.
std::mutex hosts_mutex;
// Starts as an empty set and is never null, so readers need no check; until the first rebuild or
// addition each peer is refused.
std::shared_ptr<const host_set> allowed_hosts = std::make_shared<host_set>();
// One rebuild or addition at a time, so that none is lost.
std::mutex rebuild_mutex;

// The returned pointer keeps its set alive, so a reader may go on using it after a rebuild has put
// another in its place.
std::shared_ptr<const host_set> current_hosts() {
  std::lock_guard<std::mutex> guard(hosts_mutex);
  return allowed_hosts;
}

// The new set is complete before the mutex is taken, so readers wait only for the exchange of a
// pointer.
void replace_hosts(host_set hosts) {
  auto whole = std::make_shared<const host_set>(std::move(hosts));
  std::lock_guard<std::mutex> guard(hosts_mutex);
  allowed_hosts = std::move(whole);
}

void add_host(host_set& hosts, const std::string& text) {
  try {
    uint32_t address = 0;
    if (!AddressOfHost(text, address)) return;  // neither a dotted quad nor a known name
    if (!hosts.insert(address).second && text != "127.0.0.1")
      TOVEL_TRACE("Note: " + text + " is already an allowed host");
  } catch (const std::exception&) {
    // The exception stops here, so one entry that fails does not keep the rest of the list from
    // being added.
    DisplayToCerr("Unknown exception in AddToAllowedWCPHosts\n");
  }
}

// Program output of a session: its connection, written with a time limit.
class socket_output : public wcp_output {
 public:
  // Holds only a reference, so the socket must outlive this output; RunWcpProgram creates one for
  // the length of a single run.
  explicit socket_output(nb_socket& socket) : socket_(socket) {}
  bool connected() const override { return socket_.connected_; }
  bool write(const std::string& text, uint32_t timeout_seconds) override {
    // If the connection drops during a run, the remaining output goes to standard output through
    // the base class.
    if (!socket_.connected_) return wcp_output::write(text, timeout_seconds);
    if (text.empty()) return true;
    unsigned long timeout = timeout_seconds;
    return socket_.write(text.data(), text.size(), timeout) == tovel_success;
  }

 private:
  nb_socket& socket_;
};

// The help text names the words of everyday use; help itself, debug and
// resetdb are taken as well but left out of it.
const std::array<const char*, 10> kHelpLines = {
    "!! 250 Help",
    "The following commands are available:",
    "  shutdown        Shut down and exit this Tovel server",
    "  exit            Terminate this connection",
    "  run             Execute the current program",
    "  run <command>   Immediately execute <command>",
    "  list            Display the current program",
    "  nlist           Display the current program with line numbers",
    "  clear           Erase the contents of the current program",
    "  erase           Clear all variables",
};

}  // namespace

tvl_WcpServer::tvl_WcpServer(int accepted_descriptor, uint32_t peer_address)
    : descriptor_(accepted_descriptor), peer_address_(peer_address) {
  TOVEL_TRACE("Interpreter created with WCP host '" + IPLong2String(peer_address_) +
              "'  Active sessions:" + Long2String(place_.number()));
}

tvl_WcpServer::~tvl_WcpServer() {
  // SendLastLine may already have given up the place, so leave() can run more than once for the
  // same session.
  const int32_t running = place_.leave();
  TOVEL_TRACE("Interpreter ended with WCP host '" + IPLong2String(peer_address_) +
              "' Active Sessions: " + Long2String(running));
}

void tvl_WcpServer::Interpreter() {
  nb_socket socket(descriptor_, 1000);
  DoInterpreter(socket);
  socket.close();
}

// Any result but success gives false, and the callers then end the session. Only an overlong line
// gets a reply.
bool tvl_WcpServer::read_line(nb_socket& socket, unsigned long seconds, std::string& line) {
  unsigned long timeout = seconds;
  tovel_result result = socket.getline(false, line, timeout);
  if (result == tovel_line_too_long) SendLastLine("!! 500 Line too long", socket);
  return result == tovel_success;
}

// The host and the number of sessions are checked before anything is asked, so a peer refused
// there never sees the name prompt. Each refusal sends its reason as the last line and returns
// false; Interpreter then closes the socket.
bool tvl_WcpServer::admitted(nb_socket& socket) {
  const std::string peer = IPLong2String(peer_address_);
  unsigned long address = peer_address_;
  if (!IsAllowedWCPHosts(address)) {
    SendLastLine("!! 501 unauthorized connection attempt from " + peer, socket);
    TOVEL_TRACE("501 unauthorized connection attempt from " + peer);
    return false;
  }
  // The limit itself is still admitted: with a maximum of 10, number 10 goes on and 11 is refused.
  if (place_.number() > static_cast<int32_t>(MAX_WCP_INCOMING_SESSIONS)) {
    // Turned into text before SendLastLine gives up the place, so that the reply and the notice
    // show the same number.
    const std::string count = Long2String(place_.number());
    SendLastLine("!! 501 too many current WCP connections (" + count + "), please try back later.", socket);
    TOVEL_NOTIFY("more than " + count +
                 " incoming WCP connections requested, so telling new WCP connection requests to try back later.");
    return false;
  }
  std::string name, password;
  SendText("name " + kPrompt, socket);
  if (!read_line(socket, login_seconds, name)) return false;
  SendText("password " + kPrompt, socket);
  if (!read_line(socket, login_seconds, password)) return false;
  // WCPPasswd holds a salted hash; a missing or empty one refuses every login.
  std::string stored = Cache != nullptr ? Cache->ConfigValue(str.config.WCPPasswd, "") : "";
  // The password is verified before the name is looked at, so a wrong name and a wrong password
  // take the same path and get the same reply.
  bool password_matches = VerifyPassword(password, stored);
  if (name != "WCP" || !password_matches) {
    TOVEL_TRACE("Interpreter did not enter valid username/password, so disconnected from " + peer +
                " User entered: '" + name + "'");
    SendLastLine("!! 500 connection terminated", socket);
    return false;
  }
  SendText("\r\n", socket);
  return true;
}

// The program text is local to this call and the variables belong to the object, so both end with
// the session. The loop ends when a line cannot be read or when a command sets ended_.
void tvl_WcpServer::DoInterpreter(nb_socket& socket) {
  if (!admitted(socket)) return;
  SendText(kPrompt, socket);
  std::string program;
  while (!ended_) {
    std::string line;
    bool got_line = read_line(socket, kCommandSeconds, line);
    // A relaxed load is enough because the flag guards no other data. The trace comes before the
    // check of got_line, so a failed read is traced too.
    if (ENABLE_WCP_CONSOLE_TRACE.load(std::memory_order_relaxed)) DisplayMessage("WCP <-- " + line);
    if (!got_line) break;
    LegalWcpWords word = not_a_word;
    // The socket's own last error, not the thread's errno: a would-block
    // left over from an earlier receive is no fault of the connection.
    bool socket_good = socket.descriptor() > 0 && socket.get_errno() == 0;
    // A shutdown is noticed only after a line has arrived, since the read above waits. That line
    // is then dropped and the session ends as if exit had been typed.
    if (!socket_good || tovel_Thread::ExitProgramNow.load() == tovel_yes) {
      word = exit;
    } else {
      while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.pop_back();
      // The space counts: "run" alone is found in the table and runs the stored program, "run x"
      // runs x, and "running" becomes program text. On a line shorter than four characters compare
      // uses what there is, so an empty line is fine.
      if (line.compare(0, 4, "run ") == 0) {
        word = run_with_text;
      } else {
        // The whole line must match exactly, so "List" or "list " with a trailing space is added
        // to the program, as is an empty line.
        auto known = WcpWords.find(line);
        word = known == WcpWords.end() ? not_a_word : known->second;
      }
    }
    tovel_result retval = execute(word, line, program, socket);
    // After exit or shutdown the last line has been sent, so no prompt may follow it.
    if (ended_) break;
    tovel_assert(retval == tovel_success);
    SendText(kPrompt, socket);
  }
}

// Refusals that a command reports to the client still count as success, because the caller asserts
// the result. Only do_resetdb can return something else, the result of starting the database
// again.
tovel_result tvl_WcpServer::execute(LegalWcpWords word, const std::string& line, std::string& program,
                                    nb_socket& socket) {
  switch (word) {
    case clear: return do_clear(program, socket);
    case debug: return do_debug(socket);
    case resetdb: return do_resetdb(socket);
    case nlist: return do_nlist(program, socket);
    case list: return do_list(program, socket);
    case exit: return do_exit(socket);
    case erase: return do_erase(socket);
    case help: return do_help(socket);
    case run: return do_run(program, socket);
    // Drops the four characters of "run " and leaves the stored program unchanged.
    case run_with_text: return do_run(line.substr(4), socket);
    case shutdown: return do_shutdown(socket);
    default: return AddLineToProgram(line, program);
  }
}

tovel_result tvl_WcpServer::AddLineToProgram(const std::string& line, std::string& program) {
  program += line + "\n";
  return tovel_success;
}

tovel_result tvl_WcpServer::do_clear(std::string& program, nb_socket& socket) {
  program.clear();
  SendLine("!! 250 Erased current program", socket);
  return tovel_success;
}

tovel_result tvl_WcpServer::do_debug(nb_socket& socket) {
  // All five texts are gathered before the first is sent. The added line end keeps an empty text
  // from reaching SendText as an empty string, which it refuses.
  for (const std::string& text :
       {StatsMailSending(), StatsDnsCache(), StatsProcessState(), StatsConnectionReceiver(), StatsOpenTables()})
    SendText(text + "\r\n", socket);
  return tovel_success;
}

// The engine is restarted only while no table object is open: closing it
// under an open table would leave that table's object pointing at nothing.
tovel_result tvl_WcpServer::do_resetdb(nb_socket& socket) {
  // Held from the count to the end of the restart; if it were released in between, the count could
  // be out of date when the engine is closed.
  semaphore_lock guard(bank_lock(&tovel_Semaphores::TableLock));
  uint32_t open_tables = tovel_Table::GetTableCount();
  if (open_tables != 0) {
    SendLine("!! 500 Database not reset: " + ULong2String(open_tables) + " tables are open", socket);
    return tovel_success;
  }
  tovel_notice();
  tovel_Table::exit_database(DatabaseTypeDefault);
  return tovel_Table::init_database(DatabaseTypeDefault);
}

tovel_result tvl_WcpServer::do_nlist(const std::string& program, nb_socket& socket) {
  deqString lines;
  SplitCRLF(false, program, lines, false);
  std::string reply = "!! 250 Current program is:\r\n---";
  uint32_t number = 0;
  // Numbers begin at 1, as the interpreter's line counter does, so the line named in an error
  // message can be looked up here.
  for (const std::string& line : lines) reply += ULong2String(++number) + ". " + line + "\r\n";
  SendText(reply + "---\r\n", socket);
  return tovel_success;
}

tovel_result tvl_WcpServer::do_list(const std::string& program, nb_socket& socket) {
  deqString lines;
  SplitCRLF(false, program, lines, false);
  std::string reply = "!! 250 Current program is:\r\n---\r\n";
  for (const std::string& line : lines) reply += line + "\r\n";
  SendText(reply + "---\r\n", socket);
  return tovel_success;
}

tovel_result tvl_WcpServer::do_exit(nb_socket& socket) {
  // Set whether or not the reply gets through, as this also runs when the socket is no longer
  // good.
  ended_ = true;
  SendLastLine("!! 250 Closing connection", socket);
  return tovel_success;
}

// Leaves the program text alone, as clear leaves the variables alone. Cookies stay too, since they
// belong to the process and not to the session.
tovel_result tvl_WcpServer::do_erase(nb_socket& socket) {
  scalars_.clear();
  assocs_.clear();
  arrays_.clear();
  SendLine("!! 250 Cleared all variables", socket);
  return tovel_success;
}

tovel_result tvl_WcpServer::do_help(nb_socket& socket) {
  std::string reply;
  for (const char* line : kHelpLines) reply += std::string(line) + "\r\n";
  SendText(reply + "\r\n", socket);
  return tovel_success;
}

tovel_result tvl_WcpServer::do_shutdown(nb_socket& socket) {
  // Requested before the reply is written, so a client that has gone away cannot hold the shutdown
  // up.
  tovel_Thread::ExitApplicationNow();
  DisplayMessage("Shutting down as requested by web interface.");
  ended_ = true;
  SendLastLine("!! 250 Shutting down server, this may take a minute.", socket);
  return tovel_success;
}

tovel_result tvl_WcpServer::do_run(const std::string& text, nb_socket& socket) {
  std::string error;
  RunWcpProgram(text, socket, scalars_, assocs_, arrays_, error);
  // A syntax error already reported in the program's output leaves this text empty, so the client
  // is not told twice.
  if (!error.empty()) SendLine(error, socket);
  return tovel_success;
}

tovel_result tvl_WcpServer::RunWcpProgram(const std::string& text, nb_socket& socket, WcpScalars& scalars,
                                          WcpAssocs& assocs, WcpArrays& arrays, std::string& error) {
  socket_output output(socket);
  return RunWcpInterpreter(text, output, scalars, assocs, arrays, error);
}

tovel_result tvl_WcpServer::initWcp() {
  try {
    TOVEL_TRACE("Initializing WCP Server");
    tovel_result retval = ConfigSetAllowedWCPHosts();
    tovel_assert(retval == tovel_success);
    // The grammar is compiled in: there are no parser tables to load.
    retval = initWcpWords();
    tovel_assert(retval == tovel_success);
  } catch (...) {
    // The exception ends here and start-up goes on, since the result is success either way.
    DisplayToCerr("Unknown exception in initWcp\n");
  }
  return tovel_success;
}

tovel_result tvl_WcpServer::exitWcp() {
  tovel_result retval = exitWcpWords();
  tovel_assert(retval == tovel_success);
  return tovel_success;
}

tovel_result tvl_WcpServer::ConfigSetAllowedWCPHosts() {
  // Taken before hosts_mutex, which replace_hosts locks inside; keep that order. Host names are
  // looked up under this mutex alone, so sessions can go on testing against the old set meanwhile.
  std::lock_guard<std::mutex> rebuild(rebuild_mutex);
  host_set hosts;
  for (uint32_t address : HostAddresses()) add_host(hosts, IPLong2String(address));
  deqString lines;
  std::string configured = Cache != nullptr ? Cache->ConfigValue(str.config.WCPHosts, "127.0.0.1") : "127.0.0.1";
  SplitCRLF(false, configured, lines, false);
  for (const std::string& line : lines) add_host(hosts, line);
  // Added whatever the configuration says, so a rebuild cannot shut out the local address.
  add_host(hosts, "127.0.0.1");
  replace_hosts(std::move(hosts));
  return tovel_success;
}

void tvl_WcpServer::ClearAllowedWCPHosts() {
  std::lock_guard<std::mutex> rebuild(rebuild_mutex);
  replace_hosts({});
}

void tvl_WcpServer::AddToAllowedWCPHosts(const std::string& host) {
  std::lock_guard<std::mutex> rebuild(rebuild_mutex);
  // Works on a copy because readers may still hold the current set, which is const.
  host_set hosts = *current_hosts();
  add_host(hosts, host);
  replace_hosts(std::move(hosts));
}

bool tvl_WcpServer::IsAllowedWCPHosts(const unsigned long& address) {
  // The set holds 32-bit addresses, so the wider argument is narrowed before the lookup.
  return current_hosts()->count(static_cast<uint32_t>(address)) != 0;
}

tovel_result tvl_WcpServer::initWcpWords() {
  // The form "run <command>" has no entry, because DoInterpreter recognises it by its prefix.
  WcpWords = {{"clear", clear}, {"debug", debug}, {"resetdb", resetdb}, {"nlist", nlist},
              {"list", list},   {"exit", exit},   {"erase", erase},     {"help", help},
              {"?", help},      {"run", run},     {"shutdown", shutdown}};
  return tovel_success;
}

tovel_result tvl_WcpServer::exitWcpWords() {
  WcpWords.clear();
  return tovel_success;
}

bool tvl_WcpServer::SendLine(const std::string& text, nb_socket& socket) { return SendText(text + "\r\n", socket); }

void tvl_WcpServer::SendLastLine(const std::string& text, nb_socket& socket) {
  // Given up before the write, which may take up to kWriteSeconds, so a slow client does not hold
  // the place meanwhile.
  place_.leave();
  SendLine(text, socket);
}

bool tvl_WcpServer::SendText(const std::string& text, nb_socket& socket) {
  // Empty text is a caller's mistake and writes nothing. SendLine cannot cause it, since it adds a
  // line end first.
  if (text.empty()) {
    tovel_assertion_failed("aLine.size() > 0", __FILE__, __LINE__);
    return false;
  }
  unsigned long timeout = kWriteSeconds;
  return socket.write(text.data(), text.size(), timeout) == tovel_success;
}
