# Real SMTP clients (Python smtplib and swaks) against the receiver in the
# SMTP driver: exact replies, the rows the server writes as dbfread reads
# them, smuggled commands inside a message, the session limit and the share
# of one client address (and a client that connects again as soon as its
# session ended, in each way a session ends), a burst of connections, a
# silent client, and a kill -9 in the middle of fifty sessions, after which
# every message answered 250 is a row.
#
#   smtp_client.py DRIVER SCENARIO
#
# Exit status 0 when the scenario held; otherwise the first difference is
# printed and the status is 1; 77 when it needs a network namespace of its
# own and has none.
import os
import random
import shutil
import signal
import smtplib
import socket
import subprocess
import sys
import tempfile
import threading
import time

import dbfread

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from console_reader import ConsoleReader  # noqa: E402
from session_limit import ends_at_the_limit, half_close  # noqa: E402
import users  # noqa: E402
from wcp_peer import Failed, expect, expect_in, read_to_end, read_until, run_scenario  # noqa: E402

DRIVER, SCENARIO = sys.argv[1], sys.argv[2]
LIST = "main@lists.example"


class Driver(ConsoleReader):
    def __init__(self, *settings, directory=None):
        self.directory = directory or tempfile.mkdtemp(prefix="tovel_smtp_")
        super().__init__([DRIVER, self.directory, "SmtpRecvPort=0", "list=main", *settings], 120,
                         stdin=subprocess.PIPE)
        self.port = None
        for line in self.until("ready"):
            words = line.split()
            if words[:2] == ["listener", "smtp"] and words[2] == "127.0.0.1":
                self.port = int(words[3])
        if self.port is None:
            raise Failed(f"no SMTP listener: {self.seen}")

    def finish(self):
        if self.process.poll() is None:
            try:
                self.process.stdin.close()
            except BrokenPipeError:
                pass
        return super().finish()

    def rows(self):
        """The live inmail rows as dbfread reads them, values as text."""
        table = dbfread.DBF(os.path.join(self.directory, "inmail.dbf"), load=True, char_decode_errors="replace")
        return [{name: "" if value is None else str(value).strip() if name != "BODY" else value
                 for name, value in record.items()} for record in table.records]

    def remove(self):
        shutil.rmtree(self.directory, ignore_errors=True)


def client(driver):
    return smtplib.SMTP("127.0.0.1", driver.port, local_hostname="client.example", timeout=60)


def check(what, got, code, text):
    expect(what, (got[0], got[1].decode("latin-1")), (code, text))


def scenario_dialogue():
    driver = Driver("MessSize=4096")
    try:
        smtp = client(driver)
        check("ehlo", smtp.ehlo(), 250, "localhost Hello client.example [127.0.0.1], pleased to meet you\n8BITMIME")
        check("size at the maximum", smtp.docmd("MAIL FROM:<a@b.example> SIZE=4096"), 250,
              "<a@b.example>... Sender ok")
        check("size over", smtp.docmd("MAIL FROM:<a@b.example> SIZE=4097"), 552,
              "message exceeds fixed maximum message size")
        check("rcpt", smtp.docmd("RCPT TO:<Main@Lists.Example>"), 250, "<Main@Lists.Example>... Recipient ok")
        check("unknown", smtp.docmd("RCPT TO:<who@else.example>"), 550, "<who@else.example>... User unknown to "
              "Tovel Pendrake")
        check("data", smtp.docmd("DATA"), 354, 'Enter mail, end with "." on a line by itself')
        smtp.send(b"Subject: dots\r\n\r\n..\r\n.x\r\nend\r\n.\r\n")
        code, text = smtp.getreply()
        expect("stored", code, 250)
        message_id = text.decode().split()[0]
        check("rset", smtp.rset(), 250, "Reset state")
        check("noop", smtp.noop(), 250, "OK")
        check("vrfy", smtp.docmd("VRFY x"), 252, "Cannot VRFY user")
        check("quit", smtp.quit(), 221, "localhost closing connection")
        rows = driver.rows()
        expect("one row", len(rows), 1)
        expect("id", rows[0]["MESSAGEID"], message_id)
        expect("body", rows[0]["BODY"].replace("\r", ""), ".\nx\nend\n")
        expect("to", rows[0]["TO"], "Main@Lists.Example")
    finally:
        driver.finish()
        driver.remove()


def scenario_rows():
    driver = Driver()
    try:
        smtp = client(driver)
        refused = smtp.sendmail("Sender@B.example", [LIST, "main-request@lists.example"],
                                b"From: Sender <sender@b.example>\r\nTo: main@lists.example\r\n"
                                b"Subject: two rows\r\nDate: Thu, 17 Dec 2026 03:00:00 +0000\r\n\r\nbody line\r\n")
        expect("refused", refused, {})
        smtp.quit()
        rows = driver.rows()
        expect("rows", [row["TO"] for row in rows], [LIST, "main-request@lists.example"])
        for row in rows:
            for column, value in (("STATUS", "new"), ("TYPE", "unknown"), ("BYEMAIL", "True"), ("PRIORITY", "1"),
                                  ("HDRFROMSPC", "Sender@B.example"), ("HDRFROM", "Sender <sender@b.example>"),
                                  ("HDRTO", "main@lists.example"), ("HDRSUBJECT", "two rows"),
                                  ("HDRDATE", "Thu, 17 Dec 2026 03:00:00 +0000")):
                expect(column, row.get(column), value)
            expect_in("hdrall", row["HDRALL"], "Return-Path: <Sender@B.example>")
            expect_in("received", row["HDRALL"], "Received: from client.example ([127.0.0.1]) by localhost with SMTP")
            expect("body", row["BODY"].replace("\r", ""), "body line\n")
            expect_in("transact", row["TRANSACT"], "Email message received.")
    finally:
        driver.finish()
        driver.remove()


def scenario_full_disk():
    """Writes of the inmail table refused: a full disk answers 452, an I/O
    error 451, never 250; nothing of a refused message stays in the table;
    the console names the failure once per kind, not once per message; with
    writes let through again the next message is stored and answered 250."""
    driver = Driver()
    message = b"From: a@b.example\r\nTo: main@lists.example\r\nSubject: s\r\n\r\nbody\r\n"

    def command(line):
        driver.process.stdin.write((line + "\n").encode())
        driver.process.stdin.flush()
        list(driver.until("done"))

    def send(code_expected, recipients=(LIST,)):
        smtp = client(driver)
        try:
            smtp.sendmail("a@b.example", list(recipients), message)
            code = 250
        except smtplib.SMTPDataError as error:
            code = error.smtp_code
        smtp.quit()
        expect("reply", code, code_expected)

    def check_table(rows):
        expect("rows kept", len(driver.rows()), rows)
        table = dbfread.DBF(os.path.join(driver.directory, "inmail.dbf"))
        expect("header count", table.header.numrecords, rows)
        expect("file length", os.path.getsize(os.path.join(driver.directory, "inmail.dbf")),
               table.header.headerlen + rows * table.header.recordlen + 1)

    try:
        send(250)
        for suffix, kind, code in (("inmail.dbf", "nospace", 452), ("inmail.fpt", "nospace", 452),
                                   ("inmail.dbf", "eio", 451), ("inmail.cdx", "eio", 451)):
            command(f"fail {suffix} {kind}")
            for _ in range(3):
                send(code)
            send(code, (LIST, "main-request@lists.example"))
            command("clear")
            # A disk that refuses even the undo of a torn row may leave bytes
            # past the last row; the count never covers them.
            if kind == "nospace":
                check_table(1)
        send(250)
        check_table(2)
        expect("rows after", [row["STATUS"] for row in driver.rows()], ["new", "new"])
        lines = [line for line in driver.seen if line.startswith("Unable to write table inmail")]
        kinds = {line.rsplit(": ", 1)[1] for line in lines}
        expect("console kinds", sorted(kinds), ["Input/output error", "No space left on device"])
        expect("console lines", len(lines), 2)
    finally:
        driver.finish()
        driver.remove()


SMUGGLED = b"MAIL FROM:<x@y.example>{0}RCPT TO:<main@lists.example>{0}DATA{0}Subject: smuggled{0}{0}inside{0}"


def scenario_smuggling():
    """Each payload holds a would-be end of the text (a "." between bare CRs
    or LFs) and a second transaction behind it. Only CR LF "." CR LF ends
    the text: one 250 per message, one row, the commands stored as text and
    none of them answered."""
    payloads = [b"a\n.\n" + SMUGGLED.replace(b"{0}", b"\n"),
                b"a\r.\r" + SMUGGLED.replace(b"{0}", b"\r"),
                b"a\n.\r\n" + SMUGGLED.replace(b"{0}", b"\r\n") + b".\n",
                b"a\r.\r\n" + SMUGGLED.replace(b"{0}", b"\r\n") + b".\r",
                b"a\r\n.\n" + SMUGGLED.replace(b"{0}", b"\n"),
                b"a\r\n.\r" + SMUGGLED.replace(b"{0}", b"\r"),
                b"a\r.\n" + SMUGGLED.replace(b"{0}", b"\r\n"),
                b"a\n.\r" + SMUGGLED.replace(b"{0}", b"\n")]
    driver = Driver()
    try:
        for number, payload in enumerate(payloads):
            s = socket.create_connection(("127.0.0.1", driver.port), timeout=60)
            expect("greeting", read_until(s, b"\r\n"), b"220 localhost ESMTP Tovel service ready\r\n")
            # The whole dialogue in one go, as a pipelining client (or an
            # attacker) sends it; every reply it gets is then read at once.
            s.sendall(b"HELO client.example\r\nMAIL FROM:<sender@b.example>\r\nRCPT TO:<main@lists.example>\r\n"
                      b"DATA\r\nSubject: outer\r\n\r\n" + payload + b"\r\n.\r\nNOOP\r\nQUIT\r\n")
            replies = read_to_end(s).split(b"\r\n")
            s.close()
            codes = [reply[:4] for reply in replies if reply]
            expect(f"replies to payload {number} {payload!r}", codes,
                   [b"250 ", b"250 ", b"250 ", b"354 ", b"250 ", b"250 ", b"221 "])
            expect_in(f"accepted {number}", replies[4].decode(), "Message accepted for delivery.")
            expect(f"noop {number}", replies[5], b"250 OK")
            rows = driver.rows()
            expect(f"rows after payload {number}", len(rows), number + 1)
            row = rows[-1]
            expect(f"subject {number}", row["HDRSUBJECT"], "outer")
            expect(f"sender {number}", row["HDRFROMSPC"], "sender@b.example")
            expect_in(f"smuggled text {number}", row["BODY"], "MAIL FROM:<x@y.example>")
            expect_in(f"smuggled text {number}", row["BODY"], "inside")
        # smtplib for the envelope, the smuggling text sent raw (its data()
        # would turn the bare ends into CR LF itself).
        smtp = client(driver)
        smtp.ehlo()
        smtp.mail("sender@b.example")
        smtp.rcpt(LIST)
        check("data", smtp.docmd("DATA"), 354, 'Enter mail, end with "." on a line by itself')
        smtp.send(b"Subject: lib\r\n\r\n" + payloads[0] + b"\r\n.\r\n")
        code, text = smtp.getreply()
        expect("smtplib stored", code, 250)
        check("nothing queued behind", smtp.noop(), 250, "OK")
        smtp.quit()
        expect("rows in all", len(driver.rows()), len(payloads) + 1)
    finally:
        driver.finish()
        driver.remove()


def scenario_helo_control():
    """A HELO or EHLO name with a control byte, NUL included, is refused and
    not echoed; the session goes on."""
    driver = Driver()
    try:
        s = socket.create_connection(("127.0.0.1", driver.port), timeout=60)
        read_until(s, b"\r\n")
        for line, word in ((b"HELO pro\0be", b"HELO"), (b"EHLO pro\0be", b"EHLO"), (b"HELO a\x1b[31mb", b"HELO"),
                           (b"ehlo a\tb", b"EHLO")):
            s.sendall(line + b"\r\n")
            expect(f"reply to {line!r}", read_until(s, b"\r\n"),
                   b"501 " + word + b" name... Control characters not allowed\r\n")
        s.sendall(b"HELO fine.example\r\n")
        expect("a clean name", read_until(s, b"\r\n"),
               b"250 localhost Hello fine.example [127.0.0.1], pleased to meet you\r\n")
        s.sendall(b"QUIT\r\n")
        expect("quit", read_to_end(s), b"221 localhost closing connection\r\n")
        s.close()
    finally:
        driver.finish()
        driver.remove()


def scenario_swaks():
    driver = Driver()
    try:
        done = subprocess.run(["swaks", "--server", "127.0.0.1", "--port", str(driver.port), "--from",
                               "a@b.example", "--to", LIST, "--helo", "swaks.example", "--header",
                               "Subject: by swaks", "--body", "hello", "--timeout", "60"],
                              capture_output=True, text=True, timeout=120)
        out = done.stdout
        expect("swaks status", done.returncode, 0)
        for line in ("<-  220 localhost ESMTP Tovel service ready",
                     "<-  250-localhost Hello swaks.example [127.0.0.1], pleased to meet you",
                     "<-  250 8BITMIME",
                     "<-  250 <a@b.example>... Sender ok",
                     "<-  250 <main@lists.example>... Recipient ok",
                     '<-  354 Enter mail, end with "." on a line by itself',
                     "<-  221 localhost closing connection"):
            expect_in("swaks", out, line)
        rows = driver.rows()
        expect("one row", len(rows), 1)
        expect_in("accepted", out, "<-  250 " + rows[0]["MESSAGEID"] + " Message accepted for delivery.")
        expect("subject", rows[0]["HDRSUBJECT"], "by swaks")
    finally:
        driver.finish()
        driver.remove()


def scenario_session_limit():
    driver = Driver()
    held = []
    try:
        for n in range(200):
            s = socket.create_connection(("127.0.0.1", driver.port), timeout=60)
            held.append(s)
            expect(f"greeting {n + 1}", read_until(s, b"\r\n"), b"220 localhost ESMTP Tovel service ready\r\n")
        extra = socket.create_connection(("127.0.0.1", driver.port), timeout=60)
        expect("busy", read_to_end(extra),
               b"421 localhost ESMTP Tovel service too busy with 201 current SMTP connections, please try again later"
               b"\r\n")
        extra.close()
    finally:
        for s in held:
            s.close()
        status, out, err = driver.finish()
        driver.remove()
    expect_in("notice", out + err, "Note: more than 201 incoming SMTP connections requested, so telling new SMTP "
              "connection request from 127.0.0.1")


READY = b"220 localhost ESMTP Tovel service ready\r\n"
LIMIT = 200


def busy(count):
    return (f"421 localhost ESMTP Tovel service too busy with {count} current SMTP connections, please try again "
            f"later\r\n").encode()


def counts_left(err):
    """The shutdown's assertions that a session or socket is still counted."""
    return [line for line in err.splitlines() if line.startswith("Assertion") and "Tcp_Connection_Receiver" in line]


def replied(line, reply):
    """An end of a session: the client sends line, the server answers reply and closes."""
    def end(client):
        client.sendall(line)
        return reply
    return end


# The ways a session ends, each with what the client sends and what the
# server still answers before it closes (with BannedFrom=spam@b.example).
ENDINGS = [
    ("QUIT", replied(b"QUIT\r\n", b"221 localhost closing connection\r\n")),
    ("a banned sender", replied(b"MAIL FROM:<spam@b.example>\r\n", b"552 <spam@b.example>... not allowed\r\n")),
    ("the 111th command", replied(b"NOOP\r\n" * 111, b"250 OK\r\n" * 111 +
                                  b"554 Transaction failed; too many commands; max is 110 for one transaction\r\n")),
    ("a line too long", replied(b"x" * 65636, b"500 Line too long\r\n")),
    ("the client closing", half_close),
]


def scenario_ends_at_the_limit():
    """Every way a session ends gives its place back before the client sees
    the end, and once: a client that connects again at once is served."""
    driver = Driver("BannedFrom=spam@b.example")

    def connect():
        return socket.create_connection(("127.0.0.1", driver.port), timeout=60)

    def open_session():
        client = connect()
        expect("greeting", read_until(client, b"\r\n"), READY)
        return client

    try:
        ends_at_the_limit(LIMIT, open_session, connect, ENDINGS, busy(LIMIT + 1))
    finally:
        status, out, err = driver.finish()
        driver.remove()
    expect("counts at the shutdown", counts_left(err), [])


def scenario_time_outs_at_the_limit():
    """Sessions ended by the client's silence give their places back once
    each: after the limit's number of time-outs as many sessions are served
    again, and one more is refused as the one over the limit."""
    driver = Driver("line-seconds=6")
    try:
        for round in ("first", "second"):
            held = []
            try:
                for n in range(LIMIT):
                    held.append(socket.create_connection(("127.0.0.1", driver.port), timeout=60))
                    expect(f"{round} round, greeting {n + 1}", read_until(held[-1], b"\r\n"), READY)
                extra = socket.create_connection(("127.0.0.1", driver.port), timeout=60)
                expect(f"{round} round, one more", read_to_end(extra), busy(LIMIT + 1))
                extra.close()
                if round == "first":
                    for n, client in enumerate(held):
                        expect(f"session {n + 1} waited out", read_to_end(client), b"")
            finally:
                for client in held:
                    client.close()
    finally:
        status, out, err = driver.finish()
        driver.remove()
    expect("counts at the shutdown", counts_left(err), [])


def scenario_reconnect_at_limit():
    """As many senders as the session limit, each sending its messages one
    after another over fresh connections and connecting again as soon as it
    has the 221: none is ever refused, and every message is stored."""
    messages = 5
    driver = Driver()
    start = threading.Barrier(LIMIT, timeout=120)
    lock = threading.Lock()
    failures = []

    def sender(n):
        try:
            start.wait()
        except threading.BrokenBarrierError:
            return
        for m in range(messages):
            try:
                smtp = smtplib.SMTP("127.0.0.1", driver.port, local_hostname="r.example", timeout=120)
                smtp.sendmail(f"sender{n}@b.example", [LIST],
                              f"Subject: sender {n} message {m + 1}\r\n\r\nbody\r\n".encode())
                smtp.quit()
            except (OSError, smtplib.SMTPException) as error:
                with lock:
                    failures.append(f"sender {n}, message {m + 1}: {error!r}")
                return

    threads = [threading.Thread(target=sender, args=(n,), daemon=True) for n in range(LIMIT)]
    try:
        for t in threads:
            t.start()
        for t in threads:
            t.join(240)
        if any(t.is_alive() for t in threads):
            raise Failed("a sender did not finish")
        if failures:
            raise Failed(f"{len(failures)} senders failed, the first: {failures[0]}")
        expect("rows", len(driver.rows()), LIMIT * messages)
    finally:
        status, out, err = driver.finish()
        driver.remove()
    expect("counts at the shutdown", counts_left(err), [])


SKIPPED = 77
# Client addresses outside 127.0.0.0/8, put on lo of the case's own network
# namespace (scripts/in-netns).
OUTSIDE, OTHER = "10.9.0.2", "10.9.0.3"
SHARE = LIMIT // 2


def add_loopback_addresses(*addresses):
    """Puts the addresses on lo, so that clients can come from outside
    127.0.0.0/8; without a namespace of its own the scenario is skipped."""
    if os.environ.get("TOVEL_SHARED_NETWORK"):
        print("skipped: clients from addresses outside loopback need a network namespace of their own: run as "
              "root or where user namespaces are allowed (scripts/in-netns)", flush=True)
        sys.exit(SKIPPED)
    ip = users.system_program("ip")
    for address in addresses:
        done = subprocess.run([ip, "addr", "add", f"{address}/32", "dev", "lo"], capture_output=True, text=True,
                              timeout=30)
        if done.returncode != 0 and "File exists" not in done.stderr:
            raise Failed(f"cannot put {address} on lo: {done.stderr}")


def connect_from(driver, address):
    return socket.create_connection(("127.0.0.1", driver.port), timeout=60, source_address=(address, 0))


def greeted_from(driver, address, what):
    client = connect_from(driver, address)
    expect(what, read_until(client, b"\r\n"), READY)
    return client


def scenario_client_share():
    """By default one client address outside loopback has at most half the
    sessions: its next connection is refused as the session limit refuses,
    with its own count, while another client and a loopback one are still
    greeted; each way its session ends gives its place back before the
    client sees the end, so connecting again at once is served, and only
    once (one more is refused again)."""
    add_loopback_addresses(OUTSIDE, OTHER)
    driver = Driver("BannedFrom=spam@b.example")

    def open_session():
        return greeted_from(driver, OUTSIDE, f"greeting from {OUTSIDE}")

    def connect():
        # Each time the client holds its whole share, the others are served.
        for address in (OTHER, "127.0.0.1"):
            other = greeted_from(driver, address, f"{address} beside the full share of {OUTSIDE}")
            other.sendall(b"QUIT\r\n")
            expect(f"{address} quits", read_to_end(other), b"221 localhost closing connection\r\n")
            other.close()
        return connect_from(driver, OUTSIDE)

    try:
        ends_at_the_limit(SHARE, open_session, connect, ENDINGS, busy(SHARE + 1))
    finally:
        status, out, err = driver.finish()
        driver.remove()
    expect_in("notice", out + err, f"Note: {SHARE + 1} incoming SMTP connections at once from {OUTSIDE} ")
    expect_in("notice", out + err, f", more than the {SHARE} of one client, so telling its new SMTP connection "
              "request to try back later.")
    expect("counts at the shutdown", counts_left(err), [])


def holds(driver, address, sessions, then_refused):
    """sessions connections from the address are greeted; the next one is
    refused with the client's count, or greeted too."""
    held = []
    try:
        for n in range(sessions):
            held.append(greeted_from(driver, address, f"greeting {n + 1} from {address}"))
        extra = connect_from(driver, address)
        held.append(extra)
        if then_refused:
            expect(f"connection {sessions + 1} from {address}", read_to_end(extra), busy(sessions + 1))
        else:
            expect(f"connection {sessions + 1} from {address}", read_until(extra, b"\r\n"), READY)
    finally:
        for client in held:
            client.close()


def scenario_client_share_settings():
    """MaxSmtpPerClient sets the share (0: none); loopback clients are held
    to it only with MaxSmtpPerClientLoopback."""
    add_loopback_addresses(OUTSIDE)
    cases = [
        # settings, client, sessions greeted, whether the next is refused
        (["MaxSmtpPerClient=3"], OUTSIDE, 3, True),
        (["MaxSmtpPerClient=0"], OUTSIDE, SHARE + 20, False),
        ([], "127.0.0.5", SHARE + 20, False),
        (["MaxSmtpPerClient=3"], "127.0.0.5", 20, False),
        (["MaxSmtpPerClient=3", "MaxSmtpPerClientLoopback=T"], "127.0.0.5", 3, True),
        (["MaxSmtpPerClientLoopback=T"], "127.0.0.1", SHARE, True),
    ]
    for settings, address, sessions, then_refused in cases:
        driver = Driver(*settings)
        try:
            holds(driver, address, sessions, then_refused)
        except Failed as failure:
            raise Failed(f"with {settings}: {failure}")
        finally:
            status, out, err = driver.finish()
            driver.remove()
        expect(f"counts at the shutdown with {settings}", counts_left(err), [])


def scenario_client_share_reload():
    """A changed share holds from the next reload, for the sessions already
    running too: raised, the client may open more; 0, it has no limit."""
    add_loopback_addresses(OUTSIDE)
    driver = Driver("MaxSmtpPerClient=3")
    held = []

    def command(line):
        driver.process.stdin.write((line + "\n").encode())
        driver.process.stdin.flush()
        list(driver.until("done"))

    def refused(count):
        extra = connect_from(driver, OUTSIDE)
        expect(f"connection {count}", read_to_end(extra), busy(count))
        extra.close()

    try:
        for n in range(3):
            held.append(greeted_from(driver, OUTSIDE, f"greeting {n + 1}"))
        refused(4)
        command("set MaxSmtpPerClient=5")
        for n in range(3, 5):
            held.append(greeted_from(driver, OUTSIDE, f"greeting {n + 1} after the share was raised"))
        refused(6)
        command("set MaxSmtpPerClient=0")
        for n in range(5, 8):
            held.append(greeted_from(driver, OUTSIDE, f"greeting {n + 1} without a share"))
    finally:
        for client in held:
            client.close()
        status, out, err = driver.finish()
        driver.remove()
    expect("counts at the shutdown", counts_left(err), [])


def tcp_counters():
    """This network namespace's TCP extension counters (the case has one of its own)."""
    with open("/proc/net/netstat") as table:
        lines = [line.split() for line in table if line.startswith("TcpExt:")]
    return dict(zip(lines[0][1:], map(int, lines[1][1:])))


def scenario_burst():
    """500 connections as fast as the client opens them: each is taken and
    greeted, those beyond the session limit with the busy reply; no handshake
    is lost to a full listen queue and waits for the client's SYN to be sent
    again (the kernel's counters tell, not the time a connect took, which a
    busy machine stretches however well the listener keeps up)."""
    driver = Driver()
    before = tcp_counters()
    held = []
    try:
        for _ in range(500):
            held.append(socket.create_connection(("127.0.0.1", driver.port), timeout=60))
        ready = busy = 0
        for n, s in enumerate(held):
            greeting = read_until(s, b"\r\n")
            if greeting == b"220 localhost ESMTP Tovel service ready\r\n":
                ready += 1
            elif greeting.startswith(b"421 localhost ESMTP Tovel service too busy with "):
                busy += 1
            else:
                raise Failed(f"connection {n + 1} was greeted with {greeting!r}")
    finally:
        for s in held:
            s.close()
        driver.finish()
        driver.remove()
    after = tcp_counters()
    for counter in ("ListenOverflows", "ListenDrops", "TCPSynRetrans"):
        expect(counter, after[counter] - before[counter], 0)
    # A busy reply ends its session, so later connections may find room.
    if ready < 200:
        raise Failed(f"only {ready} of 500 connections were served ({busy} told to try later)")


def scenario_silent():
    driver = Driver("line-seconds=2")
    try:
        s = socket.create_connection(("127.0.0.1", driver.port), timeout=60)
        expect("greeting", read_until(s, b"\r\n"), b"220 localhost ESMTP Tovel service ready\r\n")
        s.sendall(b"MAIL FROM:<a@b.example>\r\n")
        read_until(s, b"\r\n")
        started = time.monotonic()
        expect("nothing more", read_to_end(s), b"")
        waited = time.monotonic() - started
        if not 1.5 <= waited < 30:
            raise Failed(f"the silent client was waited out after {waited:.1f} s")
    finally:
        driver.finish()
        driver.remove()


def scenario_kill():
    """Fifty senders; kill -9 at a random moment; every 250 is a row with its body."""
    directory = tempfile.mkdtemp(prefix="tovel_smtp_kill_")
    driver = Driver("LoopExcept=a@b.example-main@lists.example", directory=directory)
    accepted = {}
    lock = threading.Lock()
    stop = threading.Event()

    def sender(n):
        count = 0
        while not stop.is_set() and count < 400:
            count += 1
            body = f"sender {n} message {count}"
            try:
                smtp = smtplib.SMTP("127.0.0.1", driver.port, local_hostname="k.example", timeout=30)
                smtp.ehlo("k.example")
                smtp.mail("a@b.example")
                smtp.rcpt(LIST)
                code, text = smtp.data(f"Subject: {body}\r\n\r\n{body}\r\n".encode())
                if code == 250:
                    with lock:
                        accepted[text.decode().split()[0]] = body
                smtp.close()
            except (OSError, smtplib.SMTPException):
                return

    threads = [threading.Thread(target=sender, args=(n,), daemon=True) for n in range(50)]
    for t in threads:
        t.start()
    time.sleep(random.uniform(1.0, 3.0))
    driver.process.send_signal(signal.SIGKILL)
    driver.process.wait(timeout=60)
    stop.set()
    for t in threads:
        t.join(60)
    try:
        if not accepted:
            raise Failed("no message was accepted before the kill")
        after = Driver(directory=directory)
        after.finish()
        # The inmail queue never deletes, so a row's record number is its place.
        stored = after.rows()
        rows = {row["MESSAGEID"]: row for row in stored}
        places = {row["MESSAGEID"]: n + 1 for n, row in enumerate(stored)}
        for message_id, body in accepted.items():
            if message_id not in rows:
                raise Failed(f"message {message_id} was answered 250 but is not stored")
            expect(f"body of {message_id}", rows[message_id].get("BODY", "").replace("\r", ""), body + "\n")
        dump = subprocess.run(["/usr/bin/index_dump", "--type=num", os.path.join(directory, "inmail.cdx"),
                               "MESSAGEID"], capture_output=True, text=True, timeout=60)
        expect("index_dump", dump.returncode, 0)
        indexed = {}
        for line in dump.stdout.splitlines():
            if line.strip():
                key, recno = line.split()
                indexed[key] = int(recno)
        # Every index entry names a stored row; every answered row is indexed.
        # (A row written when the kill came may still miss its index entry;
        # it was never answered, so its client sends it again.)
        for key in indexed:
            if places.get(key) != indexed[key]:
                raise Failed(f"the index puts message {key} at record {indexed[key]}, the table at {places.get(key)}")
        for message_id in accepted:
            if message_id not in indexed:
                raise Failed(f"message {message_id} was answered 250 but is not in the index")
    finally:
        shutil.rmtree(directory, ignore_errors=True)


run_scenario(globals(), SCENARIO)
