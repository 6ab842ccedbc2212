// The WCP command-protocol server. One tvl_WcpServer is one TCP session: the
// peer must be an allowed host and one of at most 100 sessions, logs in as
// "WCP" with the password whose salted hash WCPPasswd holds (no stored hash,
// no login), then sends lines: a console word runs at once, any other line
// joins the session's program buffer, and "run" hands the buffer (or "run "
// and its text) to the interpreter against the session's own variables. A
// silent peer is waited for 90 seconds at each login prompt; a line over
// 64 KiB ends the session with "!! 500 Line too long". Every WCP program of
// the process, the configuration script included, runs through RunWcpProgram.
// A session leaves the count of sessions before the line that ends it (a
// refusal, "exit"), so that its client may connect again at once. The
// allowed-host set is rebuilt aside and swapped whole, so a host check never
// sees half a set.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <string>

#include "foundation/result.h"
#include "net/connection_receiver.h"
#include "wcp/interpreter.h"

class nb_socket;

class tvl_WcpServer {
 public:
  enum LegalWcpWords {
    not_a_word = 0,
    clear = 1,
    debug = 2,
    resetdb = 3,
    nlist = 4,
    list = 5,
    exit = 6,
    erase = 7,
    help = 8,
    run = 9,
    run_with_text = 10,
    shutdown = 11,
  };
  static constexpr uint32_t MAX_WCP_INCOMING_SESSIONS = 100;
  // Echo command-loop input and program output on the console (option wcptrace).
  static std::atomic<bool> ENABLE_WCP_CONSOLE_TRACE;
  // How long each login prompt waits for its answer, in seconds; tests shorten it.
  static std::atomic<unsigned long> login_seconds;

  // The session on an accepted connection; the descriptor stays its owner's.
  tvl_WcpServer(int accepted_descriptor, uint32_t peer_address);
  ~tvl_WcpServer();
  tvl_WcpServer(const tvl_WcpServer&) = delete;
  tvl_WcpServer& operator=(const tvl_WcpServer&) = delete;

  // Runs the whole session and returns when it has ended.
  void Interpreter();

  // Runs one program text with output to the socket (standard output when it
  // is not connected); a parse that failed leaves its text in error. Always
  // success.
  static tovel_result RunWcpProgram(const std::string& text, nb_socket& socket, WcpScalars& scalars,
                                    WcpAssocs& assocs, WcpArrays& arrays, std::string& error);

  static tovel_result initWcp();
  static tovel_result exitWcp();
  // Rebuilds the allowed hosts: this machine's addresses, the lines of
  // WCPHosts (default "127.0.0.1") and 127.0.0.1.
  static tovel_result ConfigSetAllowedWCPHosts();
  static void ClearAllowedWCPHosts();
  static void AddToAllowedWCPHosts(const std::string& host);
  static bool IsAllowedWCPHosts(const unsigned long& address);
  static tovel_result initWcpWords();
  static tovel_result exitWcpWords();
  static bool SendLine(const std::string& text, nb_socket& socket);
  static bool SendText(const std::string& text, nb_socket& socket);

 private:
  void DoInterpreter(nb_socket& socket);
  // The host check, the session limit and the login; false ends the session.
  bool admitted(nb_socket& socket);
  // One line within the time limit; false (after any reply it needs) ends the session.
  bool read_line(nb_socket& socket, unsigned long seconds, std::string& line);
  // The line after which the session ends: the session leaves the count
  // first, so that its client may connect again as soon as it has read it.
  void SendLastLine(const std::string& text, nb_socket& socket);
  // Runs one word of the command loop; sets ended_ after exit and shutdown.
  tovel_result execute(LegalWcpWords word, const std::string& line, std::string& program, nb_socket& socket);

  tovel_result do_clear(std::string& program, nb_socket& socket);
  tovel_result do_debug(nb_socket& socket);
  tovel_result do_resetdb(nb_socket& socket);
  tovel_result do_nlist(const std::string& program, nb_socket& socket);
  tovel_result do_list(const std::string& program, nb_socket& socket);
  tovel_result do_exit(nb_socket& socket);
  tovel_result do_erase(nb_socket& socket);
  tovel_result do_help(nb_socket& socket);
  tovel_result do_shutdown(nb_socket& socket);
  tovel_result do_run(const std::string& text, nb_socket& socket);
  static tovel_result AddLineToProgram(const std::string& line, std::string& program);

  WcpScalars scalars_;
  WcpAssocs assocs_;
  WcpArrays arrays_;
  int descriptor_;
  uint32_t peer_address_;
  session_place place_{tcp_service::wcp};
  bool ended_ = false;

  static std::map<std::string, LegalWcpWords> WcpWords;
};
