/*
 * Delivers one message over SMTP without blocking, as a state machine whose numbered steps
 * run_step maps to methods. A step either sets need and returns, leaving the session to wait for
 * DNS, the socket or a reply line, or calls next_step_now to go straight on. Outcomes travel in
 * step_result and reply lines in data_recv. The path runs from DNS (0) through connecting (2),
 * greeting (4), HELO (5), MAIL FROM (8), RCPT TO (11), DATA (17) and the body (20) to QUIT (24)
 * and the end (29). Step 27 quits one exchanger and returns to 2. The destructor reports the
 * outcome to the job.
 */
#include "outgoing/smtp_session.h"

#include <algorithm>

#include "dns/dns_cache.h"
#include "foundation/conversions.h"
#include "foundation/dates.h"
#include "foundation/debug.h"
#include "foundation/display.h"
#include "foundation/global.h"
#include "foundation/host.h"
#include "foundation/platform.h"
#include "foundation/program_identity.h"
#include "foundation/semaphores.h"
#include "foundation/threads.h"
#include "outgoing/blocking_client.h"
#include "outgoing/send_job.h"
#include "outgoing/send_loop.h"
#include "outgoing/smtp_session_stats.h"
#include "outgoing/switches.h"

unsigned tovel_EmailMessageNB::CONNECT_TIMEOUT = 240;
unsigned tovel_EmailMessageNB::WRITE_TIMEOUT = 240;
unsigned tovel_EmailMessageNB::READ_TIMEOUT = 240;
unsigned tovel_EmailMessageNB::READ_BODY_ACK_TIMEOUT = 600;

namespace {

constexpr size_t kTranscriptReserve = 1000;
constexpr uint32_t kMaxStepsPerConnection = 50;
constexpr unsigned long kMaxPiecesPerWrite = 1024;
constexpr uint32_t kRunawayScatterCalls = 200000;

bool exiting() { return tovel_Thread::ExitProgramNow.load() == tovel_yes; }

// A session serves either a member or a bare address, and an id of "0" means the same as none. The
// destructor uses this to choose which of the job's recipient lists to update.
bool is_address_recipient(const std::string& member_id) { return member_id.empty() || member_id == "0"; }

bool one_of(int code, std::initializer_list<int> codes) {
  return std::find(codes.begin(), codes.end(), code) != codes.end();
}

// A CR or LF in an envelope address would end the command early and let the
// rest pass as a command of its own.
bool has_control_character(const std::string& address) {
  // The lambda takes unsigned char because a plain char may be signed: a byte such as 0xC3 would
  // then be negative, count as below 0x20, and get a non-ASCII address refused.
  return std::any_of(address.begin(), address.end(), [](unsigned char c) { return c < 0x20 || c == 0x7F; });
}

std::string count_of(size_t count) { return ULong2String(static_cast<uint32_t>(count)); }

}  // namespace

tovel_EmailMessageNB::tovel_EmailMessageNB(const std::string& member_id, const std::string& email_addr,
                                           const std::string& mail_from, const deqString& rcpt_to,
                                           const deqString& message_lines, bool logging)
    : RcptTo(rcpt_to),
      EmailAddr(email_addr),
      MemberID(member_id),
      MessageLines(message_lines),
      do_smtp_logging(logging),
      MailFrom(mail_from) {
  transaction_log.reserve(kTranscriptReserve);
  // Both clocks start together. timing_start moves on with each timed phase, while created_ticks
  // stays put for the total taken in the destructor.
  timing_start = created_ticks = static_cast<int>(GetPlatformTicks());
  // An address may come with an empty id or with "0", but not with an id such as "12": the
  // destructor would file that session under the member and ignore the address.
  tovel_assert(!(EmailAddr.size() > 1 && MemberID.size() > 1));
  tovel_assert(do_smtp_logging == true);
}

void tovel_EmailMessageNB::insert_EmailMessageNB(tovel_EmailMessageNB* session) {
  tovel_assert(session != nullptr);
  if (session == nullptr) return;
  tovel_assert(!session->RcptTo.empty());
  SmtpSessionHandOver(session);
}

// Besides the server's own codes this gives two of its own: 497 while the program is exiting,
// which no step takes as success, and 0 for a line too short to hold a code, such as the empty
// line of a read that brought nothing.
int tovel_EmailMessageNB::ReplyLineCode(const std::string& line, bool ignore_exit) {
  if (!ignore_exit && exiting()) return 497;
  if (line.size() <= 2) return 0;
  // From three characters on, the blocking client reads a line the same way.
  return tovel_EmailMessage::ReplyCode(line);
}

// Each reply overwrites final_text and final_code, so they hold the last one read. As the reply to
// QUIT is not read, the answer to the message itself stays in place for the destructor's check of
// a delivered session.
tovel_result tovel_EmailMessageNB::determineResponseCode(const std::string& line, int& code, bool ignore_exit) {
  code = ReplyLineCode(line, ignore_exit);
  final_text = line;
  final_code = code;
  return tovel_success;
}

void tovel_EmailMessageNB::log_send(unsigned now, const std::string& text) {
  tovel_assert(!text.empty());
  if (do_smtp_logging) {
    transaction_log += "--> " + text;
    if (log_seconds_elapsed_with_log.load()) transaction_log += " (" + SecondsElapsedToEasyRead(now - added_at) + ")";
    transaction_log += "\n";
  }
  if (display_smtp.load()) DisplayMessage("--> " + text);
}

// Also used for the session's own remarks, such as a DNS result or a shutdown, so a "<--" line in
// the transcript did not necessarily come from the peer.
void tovel_EmailMessageNB::log_recv(unsigned now, const std::string& text) {
  if (do_smtp_logging) {
    transaction_log += "<-- " + (text.empty() ? std::string("[nothing received]") : text);
    if (log_seconds_elapsed_with_log.load()) transaction_log += " (" + SecondsElapsedToEasyRead(now - added_at) + ")";
    transaction_log += "\n";
  }
  if (display_smtp.load()) DisplayMessage("<-- " + text);
}

// Ends the session without sending anything. It only sets state, so the caller must return right
// after it. sent_quit is set because the destructor asserts it, even where no QUIT went out. The
// exchanger's connection count is not given back here; the destructor does that while
// current_ip_host is still set.
tovel_result tovel_EmailMessageNB::stop_sending() {
  sent_quit = true;
  mx_hosts.clear();
  current_step = 29;
  need = need_done;
  return tovel_success;
}

// Closes the running phase before opening the next, since RecordTimingInfo needs the old
// timing_start and timing_category. The category is the number of the step that opens the phase,
// and the phase lasts until the next call or the destructor.
void tovel_EmailMessageNB::start_timing(uint32_t category) {
  if (!nb_figures.keep_timing_stats.load(std::memory_order_relaxed)) return;
  RecordTimingInfo();
  timing_start = static_cast<int>(GetPlatformTicks());
  timing_category = category;
}

void tovel_EmailMessageNB::RecordTimingInfo() {
  const timing_phase phase = PhaseOfCategory(timing_category);
  if (phase != phase_count) {
    // Unsigned subtraction stays right when the tick counter wraps: a start of 0xFFFFFFF0 and a
    // present value of 0x10 give 0x20, which is 32.
    const uint32_t elapsed = GetPlatformTicks() - static_cast<uint32_t>(timing_start);
    nb_figures.phases[phase].milliseconds.fetch_add(elapsed, std::memory_order_relaxed);
    nb_figures.phases[phase].count.fetch_add(1, std::memory_order_relaxed);
  } else if (timing_category != 29) {
    TOVEL_NOTIFY("Impossible case statement reached in tovel_EmailMessageNB::RecordTimingInfo");
  }
  // 29 marks that no phase is running, so a second call before the next start_timing adds nothing.
  timing_category = 29;
}

// Runs the step on the caller's stack, and that step may run further ones the same way. When the
// call returns, need, current_step and data_recv can belong to a much later step, so callers
// should do their own work before it.
void tovel_EmailMessageNB::next_step_now(unsigned now, type_current_step step) {
  current_step = step;
  next_step(now);
}

// Runs the current step and prepares the wait that follows. The count is compared before it is
// raised, so after a reset to 0 the 52nd call is the first to see 51, exceed the limit of 50 and
// be turned into a QUIT.
void tovel_EmailMessageNB::next_step(unsigned now) {
  // The final step only marks the session done; it never turns into a QUIT.
  if (step_count++ > kMaxStepsPerConnection && current_step != 29) {
    const char* const line = "Too many steps taken; stopping sending";
    log_recv(now, line);
    if (debug_trace_is_on.load()) {
      TOVEL_TRACE(std::string(line) + "\n" + transaction_log);
      TOVEL_TRACE(std::string(line) + "\nDebug log:\n" + transaction_log + "\n----\nBuffer contents: \n" +
                  socket.unread_buffer());
    }
    current_step = 24;
  }
  nb_figures.total_steps.fetch_add(1, std::memory_order_relaxed);
  run_step(now);
  // The old line must go before the next is read. line_read_tried stays false when a whole line is
  // already buffered, for instance the second line of a reply that arrived in one packet: waiting
  // on the socket could then mean waiting for bytes that have already come.
  if (need == need_read_line) {
    data_recv.clear();
    line_read_tried = !socket.holds_a_line_end();
  }
  SetTimerToCommandStart(now);
}

// The receive steps get data_recv by reference, not a copy, so their line argument becomes empty
// as soon as data_recv is cleared, which a nested next_step may do.
void tovel_EmailMessageNB::run_step(unsigned now) {
  switch (current_step) {
    case 0: return ask_for_dns_resolve(now);
    case 1: return receive_dns_resolve(now, step_result);
    case 2: return request_conn_to_next_host(now);
    case 3: return receive_conn_result(now, step_result);
    case 4: return receive_initial_connection_text(now, data_recv);
    case 5: return send_helo(now);
    case 6: return after_send_helo(now, step_result);
    case 7: return receive_helo_response(now, data_recv);
    case 8: return send_mail_from(now);
    case 9: return after_send_mail_from(now, step_result);
    case 10: return receive_mail_from_response(now, data_recv);
    case 11: return send_rcpt_to(now);
    case 12: return after_send_rcpt_to(now, step_result);
    case 13: return receive_rcpt_to_response(now, data_recv);
    case 14: return send_reset(now);
    case 15: return after_send_reset(now, step_result);
    case 16: return receive_reset_response(now, data_recv);
    case 17: return send_data_command(now);
    case 18: return after_send_data_command(now, step_result);
    case 19: return receive_data_command_response(now, data_recv);
    case 20: return organize_message_data(now);
    case 21: return send_message_data(now);
    case 22: return after_send_message_data(now, step_result);
    case 23: return receive_message_data_response(now, data_recv);
    case 24: return send_quit(now);
    case 25: return after_send_quit(now, step_result);
    case 26: return receive_quit_response(now, data_recv);
    case 27: return try_next_host(now);
    case 28: return try_next_host_part2(now);
    case 29: return do_done();
    default: tovel_notice();
  }
}

// ---- Writing --------------------------------------------------------------

void tovel_EmailMessageNB::write_data_next(unsigned now, type_current_step next, const std::string& text) {
  // All the state is set before the first attempt, so a partial write can simply return and be
  // resumed from send_offset. A complete write and a hard error both go on to the next step at
  // once, and step_result tells that step which it was.
  need = need_write;
  current_step = next;
  data_send = text;
  // The whole text is counted up front, even if the write later fails; the message body is counted
  // only as the socket accepts it.
  bytes_sent += static_cast<uint32_t>(text.size());
  send_offset = 0;
  step_result = false;
  bool done = false;
  const bool written = do_write(done);
  if (done || !written) next_step_now(now, next);
}

// Sends what is left from send_offset on. If 6 of 10 bytes are accepted, the call succeeds with
// done still false, and the next one offers the last 4. Only a hard error returns false.
bool tovel_EmailMessageNB::do_write(bool& done) {
  // An offset past the end would make the unsigned length below wrap round to a huge number.
  if (send_offset > data_send.size()) {
    tovel_notice();
    return false;
  }
  unsigned long sent = 0;
  const tovel_result result = socket.nb_write(data_send.data() + send_offset, data_send.size() - send_offset, sent);
  send_offset += static_cast<uint32_t>(sent);
  if (send_offset == data_send.size()) {
    done = true;
    step_result = true;
  }
  return result == tovel_success;
}

void tovel_EmailMessageNB::write_scatter_data_next(unsigned now) {
  // A partial write leaves need like this and current_step at 21, so the session waits for the
  // socket to take more. send_message_data relies on the same value to tell a failed wait from its
  // first entry.
  need = need_write;
  bool done = false;
  step_result = do_scatter_write(done);
  if (done) {
    next_step_now(now, 22);
  } else if (!step_result) {
    // A hard error: waiting for the socket again would only meet it again.
    next_step_now(now, 22);
  }
}

// Makes at most one gather write and moves ScatterIndex past whatever was accepted. It returns
// false only on a hard error; true with done unset means that pieces remain.
bool tovel_EmailMessageNB::do_scatter_write(bool& done) {
  auto finish = [&] {
    step_result = true;
    done = true;
    current_step = 22;
    need = need_write;
    return true;
  };
  // Compared for equality so that the trace is written once, at call 200001, and not on every call
  // after it. The write itself still goes ahead.
  if (++scatter_calls == kRunawayScatterCalls + 1) {
    TOVEL_TRACE("Runaway loop: " + ULong2String(scatter_calls) + " gather writes for one message to " +
                host_description);
    tovel_notice();
  }
  // A message without any text to send counts as fully written.
  if (ScatterIndex >= ScatterPointers.size()) return finish();
  if (ScatterOffset >= ScatterPointers[ScatterIndex].iov_len) {
    tovel_assert(ScatterOffset == ScatterPointers[ScatterIndex].iov_len);
    ScatterOffset = 0;
    if (++ScatterIndex >= ScatterPointers.size()) return finish();
  }
  const unsigned long remaining = ScatterPointers.size() - ScatterIndex;
  unsigned long sent = 0;
  // One call offers at most 1024 pieces, so a message of 2500 needs at least three: 1024, 1024 and
  // 452.
  if (socket.nb_scatter_write(ScatterPointers, ScatterIndex, std::min(remaining, kMaxPiecesPerWrite), sent) !=
      tovel_success)
    return false;
  // The accepted bytes are spread over the pieces in order. With pieces of 5, 7 and 4 bytes and 9
  // sent, the first is done, the second is cut to its last 3 bytes, and the next call starts
  // there.
  while (sent > 0 && ScatterIndex < ScatterPointers.size()) {
    ScatterBuffer& piece = ScatterPointers[ScatterIndex];
    if (sent >= piece.iov_len) {
      bytes_sent += static_cast<uint32_t>(piece.iov_len);
      sent -= piece.iov_len;
      ++ScatterIndex;
    } else {
      // Only the piece's pointer and length change, not the text behind it, so step 20 can build
      // the full list again for another exchanger.
      piece.iov_base = static_cast<char*>(piece.iov_base) + sent;
      piece.iov_len -= sent;
      bytes_sent += static_cast<uint32_t>(sent);
      sent = 0;
    }
  }
  if (ScatterIndex >= ScatterPointers.size()) {
    tovel_assert(ScatterIndex == ScatterPointers.size());
    return finish();
  }
  step_result = true;
  return true;
}

// ---- The steps ------------------------------------------------------------

void tovel_EmailMessageNB::ask_for_dns_resolve(unsigned now) {
  start_timing(0);
  if (exiting()) {
    log_recv(now, "Application was told to shut down.");
    stop_sending();
    return;
  }
  if (!RcptTo.empty()) {
    log_send(now, "Sending email to: " + RcptTo.front());
  } else {
    TOVEL_TRACE("Invalid number of recipients: " + count_of(RcptTo.size()));
    tovel_notice();
  }
  tovel_assert(!RcptTo.empty());
  tovel_assert(!TargetHost.empty() || TargetIPAddress != 0);
  // A fixed target needs no lookup: its address becomes the only entry in the exchanger list, and
  // the usual connect path takes over.
  if (send_to_target_ip) {
    tovel_assert(TargetIPAddress != 0);
    log_recv(now, "Relaying message directly to: " + IPLong2String(TargetIPAddress) + " " + ULong2String(TargetPort));
    mx_hosts.push_back(TargetIPAddress);
    next_step_now(now, 2);
    return;
  }
  bool known = false;
  if (!mx_hosts.empty()) {
    log_recv(now, "DNS info available, found " + count_of(mx_hosts.size()) + " acceptable mail servers for " +
                      TargetHost);
    known = true;
  } else if (DnsCache != nullptr &&
             DnsCache->CheckMxCache(TargetHost, mx_hosts, expired_results_dropped) == tovel_success &&
             !mx_hosts.empty()) {
    log_recv(now, "DNS cache lookup succeeded, found " + count_of(mx_hosts.size()) + " acceptable mail servers for " +
                      TargetHost);
    known = true;
  }
  if (known) {
    start_timing(2);
    next_step_now(now, 2);
    return;
  }
  mx_hosts.clear();
  // The request counts as failed until an answer says otherwise. This and the fields below must be
  // set before the hand-over, as the answer may arrive before that call returns.
  step_result = false;
  current_step = 1;
  need = need_dns;
  on_answer = WakeMailSendLoop;
  // From here a resolver thread may answer at any moment; nothing of the
  // session but its DNS part is touched until the loop sees the answer.
  tovel_nb_DNS_Resolver_thread::add_mx_domain_to_resolve_by_message_id(this);
}

void tovel_EmailMessageNB::receive_dns_resolve(unsigned now, bool result) {
  if (exiting()) {
    log_recv(now, "Application was told to exit");
    stop_sending();
    return;
  }
  // A lookup that succeeds but yields no exchanger is handled as a failure, because step 2 would
  // have nothing to connect to.
  if (result && !mx_hosts.empty()) {
    log_recv(now, "DNS lookup succeeded, found " + count_of(mx_hosts.size()) + " acceptable mail servers for " +
                      TargetHost);
    start_timing(2);
    next_step_now(now, 2);
    return;
  }
  nb_figures.failed_because_dns_failure.fetch_add(1, std::memory_order_relaxed);
  log_recv(now, "Unsuccessful DNS lookup, the domain name '" + TargetHost + "' may be invalid.");
  stop_sending();
}

void tovel_EmailMessageNB::request_conn_to_next_host(unsigned now) {
  if (exiting()) {
    log_recv(now, "Application was told to exit");
    stop_sending();
    return;
  }
  // Each exchanger gets its own allowance of steps, so a long exchange with one does not use up
  // the next one's.
  step_count = 0;
  // Must come before the release below: current_ip_host is already counted for this session, and
  // giving it back here would lose the connection the session is holding.
  if (awaiting_slot) {
    // The exchanger connection is held; only the session slot is missing.
    if (!take_back_slot()) return;
    if (!connect_to_current_host(now)) connect_to_a_remaining_host(now);
    return;
  }
  // Coming from an earlier exchanger, its count goes back before another is taken, so the session
  // holds at most one connection at a time.
  if (current_ip_host != 0) {
    Global->GlobalSmtpMXTrackingSubtract(current_ip_host);
    tovel_assert(connections_made == 1);
    --connections_made;
  }
  current_ip_host = 0;
  current_ip_port = 0;
  ScatterIndex = 0;
  ScatterOffset = 0;
  // Exchangers that had no room get another turn once the others are used up. With A full and B
  // and C refusing, the list becomes just A and starts again from 0; B and C are not retried.
  if (next_mx_index >= mx_hosts.size() && !deferred_mx_hosts.empty()) {
    mx_hosts = deferred_mx_hosts;
    next_mx_index = 0;
    deferred_mx_hosts.clear();
  }
  connect_to_a_remaining_host(now);
}

tovel_GlobalSmtpThreadPermission* tovel_EmailMessageNB::session_slot() const {
  return atovel_SmtpSendSessionPackage == nullptr ? nullptr
                                                  : atovel_SmtpSendSessionPackage->this_GlobalSmtpThreadPermission;
}

// A session without a slot passes as if it held one. When the slot cannot be had, awaiting_slot
// and need_next_step bring the session back to step 2 later to ask again.
bool tovel_EmailMessageNB::take_back_slot() {
  tovel_GlobalSmtpThreadPermission* slot = session_slot();
  awaiting_slot = slot != nullptr && !slot->take_back();
  if (awaiting_slot) need = need_next_step;
  return !awaiting_slot;
}

// Tells a session parked at step 2, for lack of a slot or of room at an exchanger, from one that
// is merely due for its next step.
bool tovel_EmailMessageNB::waits_for_a_connection() const {
  return need == need_next_step && current_step == 2 && (awaiting_slot || !deferred_mx_hosts.empty());
}

void tovel_EmailMessageNB::connect_to_a_remaining_host(unsigned now) {
  while (next_mx_index < mx_hosts.size()) {
    current_ip_host = mx_hosts[next_mx_index++];
    current_ip_port = TargetPort;
    // A refusal means the exchanger has no room now, so it is set aside and not dropped. A success
    // is a count this session holds and must give back exactly once, through
    // give_up_connect_attempt, step 2 or the destructor.
    if (Global->GlobalSmtpMXTrackingAdd(current_ip_host)) {
      tovel_assert(connections_made == 0);
      ++connections_made;
      // current_ip_host stays set on this return, so step 2 can resume with the same exchanger as
      // soon as the slot is back.
      if (!take_back_slot()) {
        current_step = 2;
        return;
      }
      if (connect_to_current_host(now)) return;
    } else {
      if (deferred_mx_hosts.empty()) deferred_mx_hosts.reserve(mx_hosts.size());
      deferred_mx_hosts.push_back(current_ip_host);
    }
    current_ip_host = 0;
    current_ip_port = 0;
  }
  // Every exchanger has been tried by now. If some were only full, the session waits and step 2
  // reloads them; otherwise delivery has failed.
  if (!deferred_mx_hosts.empty()) {
    // Nothing to do until an exchanger has room: the session slot goes to
    // sessions that can use it meanwhile.
    if (tovel_GlobalSmtpThreadPermission* slot = session_slot()) slot->lend();
    need = need_next_step;
    ++cycle_connection_limited;
    semaphore_lock guard(bank_lock(&tovel_Semaphores::NbSenderLock));
    ++cycle_limited_domains[TargetHost];
    return;
  }
  log_recv(now, "No more mail servers left to try");
  stop_sending();
}

// True means only that the attempt has started; its outcome arrives at step 3. False means the
// attempt is already given up and its count returned, so the caller may go straight on to another
// exchanger.
bool tovel_EmailMessageNB::connect_to_current_host(unsigned now) {
  host_description = IP2HostnameCached(current_ip_host) + " (" + IPLong2String(current_ip_host) + " " +
                     ULong2String(current_ip_port) + ")";
  log_send(now, "Attempting to connect to: " + host_description);
  const sockaddr_in peer = make_socket_address(current_ip_host, static_cast<uint16_t>(current_ip_port));
  // The hook gets the first chance, and an answer of false falls back to the ordinary connect.
  if ((SmtpConnectElsewhere != nullptr && SmtpConnectElsewhere(socket, peer)) ||
      socket.nb_connect(peer) == tovel_success) {
    need = need_connect;
    current_step = 3;
    return true;
  }
  give_up_connect_attempt(now);
  return false;
}

// Call this only while the exchanger's count is held. Clearing current_ip_host keeps step 2 and
// the destructor from giving the same count back a second time.
void tovel_EmailMessageNB::give_up_connect_attempt(unsigned now) {
  log_send(now, "Connect attempt to: " + host_description + " failed");
  Global->GlobalSmtpMXTrackingSubtract(current_ip_host);
  --connections_made;
  current_ip_host = 0;
  current_ip_port = 0;
}

void tovel_EmailMessageNB::connect_failed_at_once(unsigned now) {
  // Where a connect made on the session's own step would have gone on: the
  // next exchanger, from step 2.
  current_step = 2;
  give_up_connect_attempt(now);
  connect_to_a_remaining_host(now);
  // A new wait begins, as at the end of a step.
  SetTimerToCommandStart(now);
}

void tovel_EmailMessageNB::receive_conn_result(unsigned now, bool result) {
  // A new connection owes a QUIT, so the flag from an earlier exchanger is dropped; a refused one
  // owes none and sets it again below.
  sent_quit = false;
  if (result) {
    log_recv(now, "Connected to: " + host_description);
    current_step = 4;
    need = need_read_line;
    return;
  }
  log_recv(now, "Connection refused to: " + host_description);
  sent_quit = true;
  next_step_now(now, 2);
}

// Reads on through a greeting of several lines, where code 1 means that more follow, for as long
// as lines are buffered. When they run out, the session waits at step 4, and the next line enters
// through receive_initial_connection_text again.
bool tovel_EmailMessageNB::greeting_complete(unsigned now, int& code) {
  while (code == 1) {
    bool closed = false;
    std::string line;
    if (socket.nb_getline(closed, line) != tovel_success) {
      // The rest arrives later (or the loop's read meets the closed end).
      need = need_read_line;
      current_step = 4;
      return false;
    }
    code = take_reply(now, line);
  }
  return true;
}

void tovel_EmailMessageNB::receive_initial_connection_text(unsigned now, const std::string& line) {
  int code = take_reply(now, line);
  data_recv.clear();
  if (!greeting_complete(now, code)) return;
  if (code == 220) {
    start_timing(5);
    next_step_now(now, 5);
    return;
  }
  // These codes are ordinary refusals and only others are traced, but both kinds move on to step
  // 27. The trace uses final_text because line refers to data_recv, which was cleared above.
  if (!one_of(code, {0, 221, 421, 451, 452, 497, 500, 521, 554, 572}))
    TOVEL_TRACE("a1-Unknown initial line: '" + final_text + "'");
  next_step_now(now, 27);
}

int tovel_EmailMessageNB::take_reply(unsigned now, const std::string& line, bool ignore_exit) {
  log_recv(now, line);
  int code = 0;
  determineResponseCode(line, code, ignore_exit);
  return code;
}

void tovel_EmailMessageNB::send_command(unsigned now, type_current_step next, const std::string& command) {
  // Logged before the write, since the write may run later steps whose own log lines belong after
  // this one.
  log_send(now, command);
  write_data_next(now, next, command + "\r\n");
}

void tovel_EmailMessageNB::send_envelope(unsigned now, type_current_step next, const char* verb,
                                         const std::string& address) {
  if (has_control_character(address)) {
    // Refused here: the address never reaches the peer; the session ends with QUIT.
    log_send(now, std::string(verb) + "...> not sent: the address holds a control character");
    // Step 24 and not 27, as another exchanger would be given the very same address.
    next_step_now(now, 24);
    return;
  }
  send_command(now, next, verb + address + ">");
}

// The common ending of the command writes. On success the session waits for the reply at next; on
// failure it moves on to step 27, or ends at once when stop is set.
void tovel_EmailMessageNB::after_send(unsigned now, bool result, type_current_step next, const char* failure_line,
                                      bool stop) {
  if (result) {
    current_step = next;
    need = need_read_line;
    return;
  }
  log_send(now, failure_line);
  if (stop)
    stop_sending();
  else
    next_step_now(now, 27);
}

void tovel_EmailMessageNB::send_helo(unsigned now) {
  send_command(now, 6, buildHeloString());
}

void tovel_EmailMessageNB::after_send_helo(unsigned now, bool result) {
  after_send(now, result, 7, "Unable to send HELO, connection lost", false);
}

void tovel_EmailMessageNB::receive_helo_response(unsigned now, const std::string& line) {
  const int code = take_reply(now, line);
  if (code == 1) {
    // current_step is left alone, so the next line of the same reply comes back to this method.
    // The other receive steps handle code 1 the same way.
    need = need_read_line;
  } else if (code == 220 || code == 250) {
    start_timing(8);
    next_step_now(now, 8);
  } else {
    if (!one_of(code, {0, 421, 451, 497, 500, 501, 502, 504, 554}))
      TOVEL_TRACE("a1-Unknown helo response: '" + line + "'");
    next_step_now(now, 27);
  }
}

void tovel_EmailMessageNB::send_mail_from(unsigned now) {
  // An empty MailFrom gives "MAIL FROM:<>", the null sender SMTP uses for bounces.
  send_envelope(now, 9, "MAIL FROM:<", MailFrom);
}

void tovel_EmailMessageNB::after_send_mail_from(unsigned now, bool result) {
  after_send(now, result, 10, "Unable to send MAIL FROM, connection lost", false);
}

void tovel_EmailMessageNB::receive_mail_from_response(unsigned now, const std::string& line) {
  const int code = take_reply(now, line);
  if (code == 1) {
    need = need_read_line;
  } else if (code == 250) {
    start_timing(11);
    next_step_now(now, 11);
  } else {
    next_step_now(now, 27);
  }
}

void tovel_EmailMessageNB::send_rcpt_to(unsigned now) {
  if (RcptTo.empty()) {
    stop_sending();
    return;
  }
  // Copied, because pop_front destroys the element that a reference would point to.
  const std::string address = RcptTo.front();
  RcptTo.pop_front();
  send_envelope(now, 12, "RCPT TO:<", address);
}

void tovel_EmailMessageNB::after_send_rcpt_to(unsigned now, bool result) {
  after_send(now, result, 13, "Unable to send RCPT TO, connection lost", false);
}

void tovel_EmailMessageNB::receive_rcpt_to_response(unsigned now, const std::string& line) {
  const int code = take_reply(now, line);
  if (code == 1) {
    need = need_read_line;
  } else if (code == 250 || code == 251) {
    if (!RcptTo.empty()) {
      next_step_now(now, 11);
      // One exchange per further recipient is not held against the session.
      if (step_count > 0) --step_count;
    } else if (specific::ShouldRunEmailTestMode()) {
      start_timing(14);
      next_step_now(now, 14);
    } else {
      start_timing(17);
      next_step_now(now, 17);
    }
  } else if (one_of(code, {0, 421, 451})) {
    next_step_now(now, 27);
  } else {
    next_step_now(now, 24);
  }
}

void tovel_EmailMessageNB::send_reset(unsigned now) {
  send_command(now, 15, "RSET");
}

void tovel_EmailMessageNB::after_send_reset(unsigned now, bool result) {
  after_send(now, result, 16, "Unable to send RESET, connection lost", true);
}

void tovel_EmailMessageNB::receive_reset_response(unsigned now, const std::string& line) {
  const int code = take_reply(now, line);
  if (code == 1) {
    need = need_read_line;
    return;
  }
  // In test mode an accepted RSET stands for the delivery, and its 250 also satisfies the
  // destructor's check of the final code.
  if (code == 250) delivered = true;
  next_step_now(now, 24);
}

void tovel_EmailMessageNB::send_data_command(unsigned now) {
  send_command(now, 18, "DATA");
}

void tovel_EmailMessageNB::after_send_data_command(unsigned now, bool result) {
  after_send(now, result, 19, "Unable to send DATA command, connection lost", false);
}

void tovel_EmailMessageNB::receive_data_command_response(unsigned now, const std::string& line) {
  const int code = take_reply(now, line);
  if (code == 1) {
    need = need_read_line;
  } else if (code == 354) {
    next_step_now(now, 20);
  } else if (code == 0) {
    // Without a readable answer to DATA the session ends here; the other unexpected codes go
    // through step 27.
    stop_sending();
  } else {
    if (code == 250)
      TOVEL_TRACE("Received 250 in response to DATA from: " + host_description + "\n" + transaction_log +
                  "\n----\nBuffer contents" + socket.unread_buffer());
    next_step_now(now, 27);
  }
}

// Builds a list of pointers into MessageLines and merged_segments without copying any text, so
// neither may change until the body has been written.
void tovel_EmailMessageNB::organize_message_data(unsigned now) {
  log_send(now, "(message body)");
  ScatterPointers.clear();
  ScatterPointers.reserve(MessageLines.size() * 2);
  // One pass is enough only if merged_segments is in ascending order of index. With lines "a",
  // "b", "c" and a segment for index 1 holding "Bob", the pieces are "a", "Bob", "c"; a segment
  // out of order would be skipped.
  auto merged = merged_segments.begin();
  for (size_t index = 0; index < MessageLines.size(); ++index) {
    const std::string* text = &MessageLines[index];
    if (merged != merged_segments.end() && merged->first == index) {
      text = &merged->second;
      ++merged;
    }
    // An empty text would only add a piece of length zero, for instance where a merged value came
    // out blank.
    if (text->empty()) continue;
    ScatterPointers.push_back(ScatterBuffer{const_cast<char*>(text->data()), text->size()});
  }
  ScatterIndex = 0;
  ScatterOffset = 0;
  // Not yet waiting for the socket: step 21 writes at once.
  need = need_next_step;
  next_step_now(now, 21);
}

void tovel_EmailMessageNB::send_message_data(unsigned now) {
  // Stepped here by the loop only when the wait for the socket failed.
  if (need == need_write) {
    step_result = false;
    next_step_now(now, 22);
    return;
  }
  write_scatter_data_next(now);
}

void tovel_EmailMessageNB::after_send_message_data(unsigned now, bool result) {
  after_send(now, result, 23, "Unable to send message data, connection lost", false);
}

void tovel_EmailMessageNB::receive_message_data_response(unsigned now, const std::string& line) {
  // The whole message is at the exchanger: its answer says whether it took
  // the message, also while the server stops (the loop waits for this answer
  // then). Read as the shutdown code, a 250 would count the delivery as
  // failed and the message would go out again after the restart.
  const int code = take_reply(now, line, true);
  if (code == 1) {
    need = need_read_line;
  } else if (code == 250) {
    delivered = true;
    next_step_now(now, 24);
  } else if (code == 221) {
    // 221 is SMTP's closing reply. It counts as a delivery here, and as the peer is closing, no
    // QUIT is sent.
    delivered = true;
    stop_sending();
  } else if (code == 0) {
    // An answer without a code does not prove that the message was taken, so it is not counted as
    // delivered.
    delivered = false;
    next_step_now(now, 27);
  } else {
    next_step_now(now, 24);
  }
}

// Both fields must be set before the write, which can run on to the end of the session. If
// step_count were still over the limit, next_step would turn the following step into another QUIT,
// and so on without end.
void tovel_EmailMessageNB::queue_quit(unsigned now, type_current_step next) {
  sent_quit = true;
  step_count = 0;
  send_command(now, next, "QUIT");
}

void tovel_EmailMessageNB::send_quit(unsigned now) { queue_quit(now, 25); }

void tovel_EmailMessageNB::after_send_quit(unsigned now, bool result) {
  // The session ends either way; a failed write is only noted in the transcript.
  if (!result) log_send(now, "Connection ended");
  stop_sending();
}

void tovel_EmailMessageNB::receive_quit_response(unsigned, const std::string&) {
  // The reply to QUIT is never read; no step leads here.
  tovel_notice();
  stop_sending();
}

// Works on a lost connection too: the QUIT then fails to go out, but step 28 runs regardless of
// the result and leads on to the next exchanger.
void tovel_EmailMessageNB::try_next_host(unsigned now) { queue_quit(now, 28); }

void tovel_EmailMessageNB::try_next_host_part2(unsigned now) {
  sent_quit = true;
  next_step_now(now, 2);
}

// ---- The end --------------------------------------------------------------

tovel_EmailMessageNB::~tovel_EmailMessageNB() {
  tovel_assert(sent_quit);
  tovel_assert(did_done);
  // Delivery is set only on a 250 or 221, so the last code read should lie in the 200s. Anything
  // else means a later reply replaced it.
  if (delivered && (final_code < 200 || final_code > 299))
    TOVEL_NOTIFY("Incorrect final SMTP status of " + Long2String(final_code) + " with a final status text of: '" +
                 final_text + "'\n Transaction Log:\n" + transaction_log);
  if (current_ip_host != 0) {
    Global->GlobalSmtpMXTrackingSubtract(current_ip_host);
    tovel_assert(connections_made == 1);
    --connections_made;
    current_ip_host = 0;
  }
  if (nb_figures.keep_timing_stats.load(std::memory_order_relaxed)) {
    RecordTimingInfo();
    phase_timing& total = nb_figures.phases[phase_total];
    total.milliseconds.fetch_add(GetPlatformTicks() - static_cast<uint32_t>(created_ticks), std::memory_order_relaxed);
    total.count.fetch_add(1, std::memory_order_relaxed);
  }
  tovel_SmtpSendSessionPackage* package = atovel_SmtpSendSessionPackage;
  // Without a package there is no job to report to, so only the exchanger count and the timing
  // have been settled by this point.
  if (package == nullptr) {
    tovel_notice();
    return;
  }
  tovel_assert(package->this_tovel_MailSend != nullptr);
  tovel_assert(package->this_SendLoop != nullptr);
  tovel_assert(package->this_GlobalSmtpThreadPermission != nullptr);
  tovel_MailSend& job = *package->this_tovel_MailSend;
  // Held until the destructor ends, so that others using this lock do not see the recipient after
  // it has left the transient list and before it is on the success or failed one.
  semaphore_lock guard(job.job_lock());
  if (is_address_recipient(MemberID)) {
    tovel_assert(!EmailAddr.empty());
    job.RemoveFromEmailTransientRecipients(EmailAddr);
    if (delivered) {
      job.AddToEmailSuccessRecipients(EmailAddr);
      tovel_MailSend::AddToNumberOfSendsAndBytesMultiThreaded(1, 0, bytes_sent);
    } else {
      tovel_MailSend::AddToNumberOfSendsAndBytesMultiThreaded(0, 1, bytes_sent);
      job.AddToEmailFailedRecipients(EmailAddr);
    }
  } else {
    job.RemoveFromIDTransientRecipients(MemberID);
    if (delivered) {
      job.AddToIDSuccessRecipients(MemberID);
      tovel_MailSend::AddToNumberOfSendsAndBytesMultiThreaded(1, 0, bytes_sent);
    } else {
      // The transcript is kept with the job only for members whose delivery failed; an address
      // recipient leaves none there.
      job.AddToDebugLog(MemberID, transaction_log);
      tovel_MailSend::AddToNumberOfSendsAndBytesMultiThreaded(0, 1, bytes_sent);
      job.AddToIDFailedRecipients(MemberID);
    }
  }
  package->this_SendLoop->LocalSmtpThreadTracking(false);
  // Domain counts are kept by TargetHost, and a session sent to a fixed address has none to give
  // back.
  if (!send_to_target_ip) Global->GlobalSmtpDomainTrackingSubtract(TargetHost);
  // A delivered recipient's slot stays taken until the job has recorded the
  // delivery: no next recipient rides on it while this one could still be
  // sent again after a kill.
  if (delivered)
    job.HoldSlotUntilRecorded(package->this_GlobalSmtpThreadPermission);
  else
    delete package->this_GlobalSmtpThreadPermission;
  package->this_GlobalSmtpThreadPermission = nullptr;
  package->this_tovel_EmailMessage = nullptr;
  // The session owns its package. The slot has by now gone to the job or been deleted, and the
  // session itself is ending, so both pointers are cleared before the package goes.
  delete package;
  atovel_SmtpSendSessionPackage = nullptr;
  tovel_assert(connections_made == 0);
}
