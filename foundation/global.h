// The state of the whole server process, behind the one pointer Global: the
// no-mail switch, the limits of outgoing work, the connection tracking and
// relay hosts of outgoing mail, the storage settings of the configuration
// script, the incoming-mail session counts, the four wake-up flags by which
// one thread tells another that work waits, and the status changes of
// outgoing messages that a sender must notice while it works.
// Each guarded member has its own member of the lock bank, taken inside the
// accessor; callers never lock. Flags and limits read without a lock are
// atomic. The constructor takes no lock (the bank may not exist yet).
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "foundation/maphelpers.h"
#include "foundation/result.h"

// One relay (smart) host: IPv4 address, most significant byte first, and port.
struct relay_host {
  uint32_t address = 0;
  uint32_t port = 0;
  friend bool operator==(const relay_host&, const relay_host&) = default;
};

// Where one outgoing row stands in the relay rotation. A new one (list 0)
// takes up the shared rotation where it stands.
struct relay_turn {
  uint64_t list = 0;  // the load of the relay list that next counts in
  size_t next = 0;    // index of the row's next relay in that list
};

class tovel_Global {
 public:
  // The database product named by the configuration script.
  enum DatabaseType {
    NONE = 0,
    FOXPRO = 1,
    ODBC = 2,
    ORACLE = 3,
    MSSQL = 4,
    INFORMIX = 5,
    SYBASE = 6,
    DB2 = 7,
  };

  tovel_Global();
  ~tovel_Global();
  tovel_Global(const tovel_Global&) = delete;
  tovel_Global& operator=(const tovel_Global&) = delete;

  // Set by the options nomail and minimal before any service thread starts.
  bool no_mail = false;

  // Limits: single words written by the configuration refresh, read unlocked.
  void setMaxConnectionsPerIpAddress(uint32_t setting);
  uint32_t getMaxConnectionsPerIpAddress();
  void setMaxSimultaneousDnsQueries(uint32_t setting);
  uint32_t getMaxSimultaneousDnsQueries();
  void setProcessInMailInMemory(bool setting);
  // Mailspeed (default "50") as the server cache holds it.
  uint32_t getMaxMailThreads();
  // The global send limit from Mailspeed (a 0 writes its assertion line and
  // counts as 1, the smallest limit that still sends), 30 percent of it (at
  // least 1) per domain, and the default per-domain limit lowered to that.
  void setMaxMailThreads();
  bool getProcessInMailInMemory();

  // Wake-up flags, each under its own lock.
  void setIsThereNewMail(bool value);
  bool getIsThereNewMail();
  void setIsThereOutgoingMail(bool value);
  bool getIsThereOutgoingMail();
  // Sleeps at most `longest`, cut short the moment the flag is raised (or
  // found raised); true when it is. The loops that wait for new inmail and
  // outmail rows sleep here, so a new row starts its work at once while the
  // periodic rounds stay as the fallback. No file descriptor is used: the
  // server may start with its standard descriptors closed.
  bool WaitForNewMail(std::chrono::milliseconds longest);
  bool WaitForOutgoingMail(std::chrono::milliseconds longest);
  void setIsThereNewMessage(bool value);
  bool getIsThereNewMessage();
  // The given value must change the flag; it is stored either way.
  void setIndexerIsRunning(bool value);
  bool getIndexerIsRunning();

  // Incoming-mail sessions, from the inmail table and in memory.
  void AddIMSessionNumber();
  void SubtractIMSessionNumber();
  uint32_t GetIMSessionNumber();
  void AddIMMemorySessionNumber();
  void SubtractIMMemorySessionNumber();
  uint32_t GetIMMemorySessionNumber();

  // Statistics texts.
  std::string DisplayIMSessionNumber();
  std::string DisplayIMMemorySessionNumber();
  std::string DisplayGlobalSmtpThreadNumber();
  std::string getStats();

  // Outgoing SMTP sessions in use, and the report of connections per domain
  // and per mail exchanger.
  uint32_t GlobalSmtpThreadNumber();
  std::string DisplayGlobalSmtpDomainTracking();

  // Outgoing SMTP session slots under max_smtp_threads: take (true) answers
  // false while every slot is in use or kept for a claim (below); give back
  // (false) never fails.
  bool GlobalSmtpThreadTracking(bool take);
  // A session that gave its slot back while every exchanger it may use was
  // full takes one again once it holds an exchanger connection: ahead of
  // the jobs waiting for slots, so that the send job it belongs to can end.
  // A refusal leaves its claim (claimed set), which keeps the next free slot
  // from the jobs; withdrawing it (at the session's end) lets them have it.
  bool ClaimSmtpThreadSlot(bool& claimed);
  void WithdrawSmtpThreadSlotClaim(bool& claimed);
  // Waits until a slot is taken; a condition wait woken by every give-back
  // and every WakeSmtpSlotWaiters. while_refused, when given, runs after each
  // refusal; true means it gave slots back, so the take is tried again at once.
  void WaitForSmtpThreadSlot(const std::function<bool()>& while_refused = nullptr);
  void WakeSmtpSlotWaiters();
  // One connection reserved for a domain: up to the default per-domain limit
  // on its own, beyond that up to 10 per exchanger the DNS cache knows,
  // never above max_connections_per_domain. mx_hosts is filled when the
  // cache was asked.
  bool GlobalSmtpDomainTrackingAdd(const std::string& domain, std::vector<uint32_t>& mx_hosts);
  // For each domain of the batch, as many connections as it may take now (up
  // to its waiting recipients), written into the record's number. A record
  // without recipients is granted nothing and leaves no entry behind.
  bool GlobalSmtpDomainTrackingAddMany(mapStringDequeULong& batch);
  bool GlobalSmtpDomainTrackingSubtract(const std::string& domain);
  // Connections per mail exchanger, keyed by its dotted address alone: one
  // address that serves many domains under many names still takes no more
  // than MaxConnectionsPerIpAddress connections.
  bool GlobalSmtpMXTrackingAdd(uint32_t address);
  bool GlobalSmtpMXTrackingSubtract(uint32_t address);

  // reload: rebuilds the relay list from configuration Relay (each line
  // tested by a connection) and answers whether any relay was accepted. A
  // reload that finds the same relays leaves every rotation where it stands;
  // a changed list starts them again at its first relay.
  // Otherwise hands out the next relay in turn; false when there is none.
  bool getRelayHost(relay_host& relay, bool reload);
  // The next relay of one row: the recipients of a row take the relays in
  // turn among themselves, A, B, A, B, whatever other senders take meanwhile
  // (one-recipient server messages run beside a row). The shared rotation
  // moves on past each relay handed out, so the next sender begins after it.
  bool getRelayHost(relay_host& relay, relay_turn& turn);
  // Whether any relay is loaded; takes no turn.
  bool hasRelayHost();

  // Status changes of outgoing messages recorded while they may be sending.
  void addOutMailStatusChange(const std::string& message_id, const std::string& status);
  std::string getOutMailStatusChange(const std::string& message_id);
  bool hasOutMailStatusChanged(const std::string& message_id);
  void removeOutMailStatusChange(const std::string& message_id);
  // True when the recorded status is "retry" or "done": the sender stops.
  bool doWeStopThisMessage(const std::string& message_id);

  // Runs the configuration script and stores its settings here.
  bool LoadCFGFile();

  // Members in the order of the process state's definition. Those marked
  // "guarded" are reached only through the accessors above (and the SMTP
  // tracking and relay operations, which take the same locks).
  uint32_t smtp_threads = 0;                            // guarded: SmtpThreadCountLock
  uint32_t smtp_slot_claims = 0;                        // guarded: SmtpThreadCountLock
  std::map<std::string, uint32_t> fqn_usage;            // guarded: SmtpDomainTrackingLock
  std::map<std::string, uint32_t> mx_ip_usage;          // guarded: SmtpDomainTrackingLock
  std::deque<relay_host> relay_hosts;                   // guarded: RelayHostLock
  size_t relay_position = 0;                            // guarded: RelayHostLock; index
  uint64_t relay_list_load = 1;                         // guarded: RelayHostLock; counts changed lists
  DatabaseType database_type = NONE;
  std::string sql_server, sql_user, sql_password, sql_database, debug_file;
  uint32_t sql_pool = 0;
  std::atomic<uint32_t> max_smtp_threads{50};
  // The send loops stop a job once it has run this long; never changed.
  const uint32_t max_job_run_seconds = 86400;
  std::atomic<uint32_t> MaxConnectionsPerIpAddress{0};
  std::atomic<uint32_t> MaxSimultaneousDnsQueries{0};
  std::atomic<bool> ProcessInMailInMemory{false};
  std::atomic<bool> FlagIndexerIsRunning{false};        // guarded: IndexerFlagLock
  std::atomic<bool> FlagIsThereNewMail{false};          // guarded: NewMailFlagLock
  std::atomic<bool> FlagIsThereOutgoingMail{false};     // guarded: OutgoingMailFlagLock
  // True at start so that the indexer runs once after start-up when enabled.
  std::atomic<bool> FlagIsThereNewMessage{true};        // guarded: NewMessageFlagLock
  uint32_t IMSessionNumber = 0;                         // guarded: InMailSessionCountLock
  uint32_t IMMemorySessionNumber = 0;                   // guarded: InMailSessionCountLock
  std::map<std::string, std::string> outmail_status_changes;  // guarded: OutmailStatusChangeLock
  // Set with the other sending limits when the configuration is first read.
  std::atomic<uint32_t> max_connections_per_domain{0};

  // What a raised flag wakes: a sleeper in WaitForNewMail or
  // WaitForOutgoingMail.
  struct flag_wakeup {
    std::mutex mutex;
    std::condition_variable raised;
  };
  flag_wakeup new_mail_wakeup;
  flag_wakeup outgoing_mail_wakeup;

  // Fast path: true once a change was recorded; false again only when a
  // removal finds the map empty. Written under OutmailStatusChangeLock.
  static std::atomic<bool> has_any_outmail_status_changed;
};

// The per-domain connection limit that applies without asking the DNS cache;
// setMaxMailThreads lowers it and nothing raises it again.
extern std::atomic<uint32_t> DEFAULT_MAX_CONNECTIONS_PER_HOSTNAME;
// The share of the global send limit, in percent, that one domain may hold.
inline constexpr uint32_t PERCENTAGE_OF_TOTAL_CONNECTS_PER_DOMAIN = 30;

// How the connection tracking asks the DNS cache for a domain's mail
// exchangers (no query is made; failure while there is no cache or no live
// entry). Tests put their own here.
extern tovel_result (*CachedMailExchangers)(const std::string& domain, std::vector<uint32_t>& mx_hosts);

// The one process state; created first at start-up and deleted first.
extern tovel_Global* Global;
