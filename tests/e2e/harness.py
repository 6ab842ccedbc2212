# The whole server as a new user meets it, for the end-to-end scenarios: a
# fresh run directory started through `make run`, a DNS server for the test
# domains and an SMTP sink for each of their mail exchangers, all on loopback.
#
#   with Run() as run:                  DNS, sinks, database, server
#       run.wcp("print &GetVersion()")  one WCP statement, its output
#       run.sinks.wait_for(lambda messages: ..., 60)
#
# Test domains: d1.e2e.example ... d20.e2e.example; domain k's exchanger is
# mx.dk.e2e.example at 127.0.0.(k+1), where a sink records every transaction.
# Those addresses and ports are fixed, so every scenario runs in a network
# namespace of its own (scripts/in-netns, as CTest starts it): the scenarios
# run side by side, and beside another checkout's run. Without such a
# namespace, and not root, a scenario says so and exits 77 (skipped).
# Every wait is a condition polled with a bound and raises Failed; whatever
# was started is stopped when the block ends, and on a failure the server's
# console and the sinks' last SMTP lines are printed first.
#
# The checkout and the build come from the environment CTest gives:
# TOVEL_SOURCE_DIR (where the Makefile is) and TOVEL_BINARY_DIR (a test
# build with tovel built, handed to make as REL; NOBUILD=1 keeps `make run`
# from running ninja over that tree, which several scenarios at once and
# CTest's own build would do at the same time).
import asyncio
import collections
import hashlib
import hmac
import json
import logging
import os
import random
import shutil
import signal
import smtplib
import subprocess
import sys
import tempfile
import threading
import time
import traceback

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from console_reader import free_port  # noqa: E402
from dns_zone import ZonePeer  # noqa: E402
from wcp_peer import Failed, logged_in, read_to_end, run_statement, say  # noqa: E402

SOURCE_DIR = os.environ.get("TOVEL_SOURCE_DIR", os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
BINARY_DIR = os.environ.get("TOVEL_BINARY_DIR", os.path.join(SOURCE_DIR, "build", "test"))
DNS_ADDRESS = "127.0.53.1"
DOMAINS = [f"d{k}.e2e.example" for k in range(1, 21)]
HELO = "e2e.example"
PASSWORD = "e2e-wcp-secret-41"
RUNNING = "Tovel Pendrake is now running."
# How long the DNS stand-in waits for a query before it ends by itself (so
# that one left behind goes away); a longer run sets more.
DNS_IDLE = 900
# Bounds for a machine busy with other tests beside the scenarios: they
# only end a run that is stuck.
MAKE_BOUND = 300
START_BOUND = 120
STOP_BOUND = 120
# One SMTP reply; a greeting, tried again as often (see Run.smtp).
SMTP_TIMEOUT = 60
GREETING_TIMEOUT = 15
GREETING_TRIES = 4
SKIPPED = 77


class Skipped(Exception):
    pass


def own_network():
    """Skipped unless the fixed loopback addresses are this run's alone (a
    namespace of its own) or can at least be bound (root); as root in the
    machine's own network a second run at the same time fails at its bind."""
    if os.environ.get("TOVEL_IN_NETNS") == "1":
        return
    if os.geteuid() != 0:
        raise Skipped("the end-to-end scenarios need a network namespace of their own (root, or a system that "
                      "allows user namespaces; scripts/in-netns makes one, as CTest runs them) for the DNS server "
                      f"on {DNS_ADDRESS} port 53 and the SMTP sinks on 127.0.0.2-127.0.0.{len(DOMAINS) + 1} port 25; "
                      "this scenario is skipped")
    print(f"note: no network namespace of its own; the scenario binds {DNS_ADDRESS} port 53 and port 25 of "
          "127.0.0.2 and up in the machine's own network, so a second run at the same time fails", flush=True)


def exchanger(domain):
    """The sink address of a test domain."""
    return f"127.0.0.{DOMAINS.index(domain) + 2}"


def zone_text():
    lines = []
    for domain in DOMAINS:
        lines.append(f"{domain} MX 10 mx.{domain}")
        lines.append(f"mx.{domain} A {exchanger(domain)}")
        lines.append(f"{domain} A {exchanger(domain)}")
    return "\n".join(lines) + "\n"


def console_text(path):
    """A console file's text so far; "" before the file exists."""
    try:
        with open(path, "rb") as f:
            return f.read().decode("latin-1")
    except FileNotFoundError:
        return ""


def wait_until(what, condition, timeout, pause=0.1):
    """condition()'s first true value, polled until timeout seconds have passed."""
    deadline = time.monotonic() + timeout
    while True:
        value = condition()
        if value:
            return value
        if time.monotonic() > deadline:
            raise Failed(f"{what}: not within {timeout} s")
        time.sleep(pause)


def _group_threads(group):
    """(process id, thread id, command name, state) of each thread of this
    process group."""
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            tasks = os.listdir(f"/proc/{entry}/task")
        except OSError:
            continue
        for task in tasks:
            try:
                with open(f"/proc/{entry}/task/{task}/stat") as f:
                    stat = f.read()
            except OSError:
                continue
            # pid (comm) state ppid pgrp ...; comm may hold spaces and parentheses.
            fields = stat[stat.rindex(")") + 2:].split()
            if int(fields[2]) == group:
                yield int(entry), int(task), stat[stat.index("(") + 1:stat.rindex(")")], fields[0]


def group_processes(group):
    """(pid, command name, state) of each process of this process group, as
    its first thread shows it."""
    return [(pid, name, state) for pid, tid, name, state in _group_threads(group) if tid == pid]


def _group_runs(group):
    """Whether a process of this process group still runs. A zombie has
    closed its files and does not count, but a killed process's first thread
    turns zombie while its other threads are still ending and hold the
    process's files (its listeners, the lock on its database): every thread
    is looked at."""
    return any(state not in ("Z", "X") for _, _, _, state in _group_threads(group))


class _Transcripts(logging.Handler):
    """The sinks' SMTP lines (commands and replies) as aiosmtpd logs them,
    the last few hundred only; data lines are left out."""

    def __init__(self):
        super().__init__(logging.DEBUG)
        self.lines = collections.deque(maxlen=400)

    def emit(self, record):
        message = record.getMessage()
        if "readline" not in message and "AUTH mechanisms" not in message:
            self.lines.append(f"{record.threadName}: {message}")


class _Recorder:
    def __init__(self, sinks, address):
        self.sinks = sinks
        self.address = address

    async def handle_DATA(self, server, session, envelope):
        # The answer to the end of the data after the sinks' delay, if any:
        # the message counts as taken when its 250 goes out.
        if self.sinks.reply_delay is not None:
            await asyncio.sleep(random.uniform(*self.sinks.reply_delay))
        self.sinks.record({"sink": self.address, "helo": session.host_name, "esmtp": session.extended_smtp,
                           "mail_from": envelope.mail_from, "mail_options": list(envelope.mail_options),
                           "rcpt_tos": list(envelope.rcpt_tos), "rcpt_options": list(envelope.rcpt_options),
                           "data": envelope.original_content})
        return "250 OK"


def _counting_controller(sinks):
    """aiosmtpd's Controller whose sessions the sinks count while they are open."""
    from aiosmtpd.controller import Controller
    from aiosmtpd.smtp import SMTP

    class Session(SMTP):
        def connection_made(self, transport):
            # A second call for the same session is its STARTTLS.
            if self.transport is None:
                sinks.opened(+1)
            super().connection_made(transport)

        def connection_lost(self, error):
            try:
                super().connection_lost(error)
            finally:
                sinks.opened(-1)

    class Counting(Controller):
        def factory(self):
            return Session(self.handler, **self.SMTP_kwargs)
    return Counting


class Sinks:
    """One aiosmtpd server per test domain on its exchanger's address, port 25;
    every transaction kept in memory and as a line of a JSON-lines file, and
    the sessions open at the moment counted. reply_delay (low, high): each
    end of data is answered after a pause of that many seconds, drawn
    evenly between the two, so that at any moment many senders wait for
    that answer."""

    def __init__(self, journal, reply_delay=None):
        Controller = _counting_controller(self)
        self.journal = journal
        self.reply_delay = reply_delay
        self.lock = threading.Condition()
        self.kept = []
        self.open = 0
        self.transcripts = _Transcripts()
        smtp_log = logging.getLogger("mail.log")
        smtp_log.setLevel(logging.DEBUG)
        smtp_log.propagate = False
        smtp_log.addHandler(self.transcripts)
        self.controllers = []
        try:
            for domain in DOMAINS:
                address = exchanger(domain)
                controller = Controller(_Recorder(self, address), hostname=address, port=25,
                                        server_hostname=f"mx.{domain}", ready_timeout=10)
                controller.start()
                self.controllers.append(controller)
                # Names the sink in its transcript lines.
                if getattr(controller, "_thread", None) is not None:
                    controller._thread.name = f"sink {address}"
        except Exception as error:
            self.stop()
            raise Failed(f"the SMTP sinks could not start on port 25 ({error}); another test may hold the addresses")
        # The controllers' own ready checks are no transcript of the server's.
        self.transcripts.lines.clear()

    def record(self, message):
        message.setdefault("at", time.monotonic())
        with self.lock:
            self.kept.append(message)
            with open(self.journal, "a") as f:
                f.write(json.dumps({**message, "data": message["data"].decode("latin-1")}) + "\n")
            self.lock.notify_all()

    def opened(self, change):
        with self.lock:
            self.open += change
            self.lock.notify_all()

    def messages(self):
        """Every transaction so far: dicts of sink, helo, esmtp (EHLO was used), mail_from,
        mail_options, rcpt_tos, rcpt_options, data (bytes) and at (time.monotonic() when it
        was taken)."""
        with self.lock:
            return list(self.kept)

    def wait_for(self, predicate, timeout):
        """The messages once predicate(messages) holds; Failed after timeout
        seconds. The predicate looks at a copy of the list, outside the lock
        that every recorded transaction takes, when new ones came (else every
        half second), and never again sooner than its last look took: one
        that reads every message leaves the sinks (threads of this process)
        at least half of the time, however many come."""
        deadline = time.monotonic() + timeout
        seen = -1
        while True:
            with self.lock:
                if len(self.kept) == seen:
                    self.lock.wait(max(0.0, min(deadline - time.monotonic(), 0.5)))
                messages = list(self.kept)
            seen = len(messages)
            began = time.monotonic()
            if predicate(messages):
                return messages
            left = deadline - time.monotonic()
            if left <= 0:
                raise Failed(f"the sinks' messages did not come within {timeout} s ({len(self.kept)} so far)")
            time.sleep(min(time.monotonic() - began, left))

    def closed(self, timeout):
        """The messages once no session is open: after the server is gone, a
        sink records every transaction it will, then its session ends. Failed
        after timeout seconds."""
        deadline = time.monotonic() + timeout
        with self.lock:
            while self.open > 0:
                left = deadline - time.monotonic()
                if left <= 0:
                    raise Failed(f"{self.open} sink sessions still open {timeout} s after the server ended")
                self.lock.wait(min(left, 0.5))
            return list(self.kept)

    def last_lines(self):
        return list(self.transcripts.lines)

    def stop(self):
        for controller in self.controllers:
            try:
                controller.stop()
            except Exception:
                pass
        self.controllers = []
        logging.getLogger("mail.log").removeHandler(self.transcripts)


class Run:
    """A fresh run directory with DNS, sinks, a new database and the server
    started through `make run`. See the top of this file."""

    def __init__(self, password=PASSWORD, extra_zone="", dns_over_tcp=True, sinks=None):
        """extra_zone: further zone lines (names and exchangers of a
        scenario's own); dns_over_tcp False: the DNS server answers over UDP
        only, as many local resolvers do; sinks: what makes the exchangers'
        sinks, given the journal's path (default Sinks); it must offer stop()
        and last_lines()."""
        self.password = password
        self.extra_zone = extra_zone
        self.dns_over_tcp = dns_over_tcp
        self.make_sinks = sinks or Sinks
        self.smtp_port, self.nntp_port, self.wcp_port = free_port(), free_port(), free_port()
        self.server = None
        self.client = None
        self.dns = None
        self.sinks = None
        self.directory = None
        self.address_key = None

    # -- the block ---------------------------------------------------------
    def __enter__(self):
        own_network()
        if not os.path.exists(os.path.join(BINARY_DIR, "tovel")):
            raise Failed(f"no tovel in {BINARY_DIR}: build it first (ninja -C {BINARY_DIR} tovel)")
        self.directory = tempfile.mkdtemp(prefix="tovel_e2e_")
        self.run_dir = os.path.join(self.directory, "run")
        self.db_dir = os.path.join(self.run_dir, "db")
        self.console_path = os.path.join(self.directory, "console.log")
        try:
            try:
                self.dns = ZonePeer(DNS_ADDRESS, zone_text() + self.extra_zone, tcp=self.dns_over_tcp, idle=DNS_IDLE)
            except Failed as error:
                raise Failed(f"{error} (port 53 needs root; another test may hold the address)")
            self.sinks = self.make_sinks(os.path.join(self.directory, "sinks.jsonl"))
            status, out = self._make("helotext " + HELO)
            if status != 0 or "Successfully updated SMTP HELO text." not in out:
                raise Failed(f"make run ARGS='helotext {HELO}' ended with {status}:\n{out}")
            self.start()
        except BaseException:
            self.__exit__(*sys.exc_info())
            raise
        return self

    def __exit__(self, kind, value, trace):
        if kind is not None:
            self._report_failure()
        if self.client is not None:
            self.client.close()
            self.client = None
        if self.server is not None and self.server.poll() is None:
            self.kill9()
        if self.sinks is not None:
            self.sinks.stop()
        if self.dns is not None:
            self.dns.stop()
        if self.directory is not None and not (kind is not None and os.environ.get("E2E_KEEP")):
            shutil.rmtree(self.directory, ignore_errors=True)
        return False

    def _report_failure(self):
        print("---- the server's console (last 200 lines) ----")
        print("\n".join(self.console().splitlines()[-200:]))
        if self.sinks is not None:
            print("---- the sinks' last SMTP lines ----")
            print("\n".join(self.sinks.last_lines()[-100:]))
        print("---- end ----")
        sys.stdout.flush()

    # -- make run ----------------------------------------------------------
    def _environment(self):
        environment = {key: value for key, value in os.environ.items()
                       if key not in ("WCP_PASSWORD", "TOVEL_WCP_PASSWORD", "DNS_SERVER", "MAKEFLAGS", "MFLAGS")}
        environment.update(RUN_DIR=self.run_dir, SMTP_PORT=str(self.smtp_port), NNTP_PORT=str(self.nntp_port),
                           WCP_PORT=str(self.wcp_port), WCP_PASSWORD=self.password, DNS_SERVER=DNS_ADDRESS)
        return environment

    def _make_command(self, words):
        command = ["make", "--no-print-directory", "-C", SOURCE_DIR, f"REL={os.path.abspath(BINARY_DIR)}",
                   "NOBUILD=1", "run"]
        if words:
            command.append(f"ARGS={words}")
        return command

    def _make(self, words):
        """make run ARGS=words to its end: (exit status, output)."""
        try:
            done = subprocess.run(self._make_command(words), env=self._environment(), stdin=subprocess.DEVNULL,
                                  stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=MAKE_BOUND)
        except subprocess.TimeoutExpired:
            raise Failed(f"make run ARGS='{words}' did not end within {MAKE_BOUND} s")
        return done.returncode, done.stdout.decode("latin-1")

    def start(self):
        """make run over the run directory, until the server runs and a WCP login works."""
        if self.server is not None and self.server.poll() is None:
            raise Failed("the server runs already")
        with open(self.console_path, "ab") as console:
            # A session of its own, so that make and the server it runs are ended together.
            self.server = subprocess.Popen(self._make_command(""), env=self._environment(), stdin=subprocess.DEVNULL,
                                           stdout=console, stderr=subprocess.STDOUT, start_new_session=True)
        starts = self.console().count(RUNNING)

        def running():
            if self.server.poll() is not None:
                raise Failed(f"make run ended with {self.server.returncode} before the server ran")
            return self.console().count(RUNNING) > starts
        wait_until("the server's start", running, MAKE_BOUND)
        self.client = self._logged_in()

    def _logged_in(self):
        # The server says that it runs just before the WCP port listens.
        def attempt():
            try:
                return logged_in(self.wcp_port, self.password.encode())
            except ConnectionRefusedError:
                return None
        return wait_until("a WCP login", attempt, START_BOUND)

    def kill9(self):
        """SIGKILL to make and the server, as a crash would end them; returns
        once none of them runs any more (the server's files closed)."""
        if self.client is not None:
            self.client.close()
            self.client = None
        if self.server is None:
            return
        try:
            os.killpg(self.server.pid, signal.SIGKILL)
        except ProcessLookupError:
            pass
        self.server.wait(timeout=STOP_BOUND)
        # make is reaped at once, the server it ran is not its child: a killed
        # process closes its sockets and files only late in its exit.
        wait_until("the killed server's end", lambda: not _group_runs(self.server.pid), STOP_BOUND, pause=0.05)

    def stop(self):
        """Shutdown over WCP; Failed when the server has not ended in time or ended with a fault."""
        if self.server is None or self.server.poll() is not None:
            raise Failed("the server does not run")
        if self.client is None:
            self.client = self._logged_in()
        say(self.client, b"shutdown")
        self.client.settimeout(STOP_BOUND)
        reply = read_to_end(self.client)
        self.client.close()
        self.client = None
        if not reply.startswith(b"!! 250 Shutting down server"):
            raise Failed(f"shutdown answered {reply!r}")
        try:
            status = self.server.wait(timeout=STOP_BOUND)
        except subprocess.TimeoutExpired:
            self.kill9()
            raise Failed(f"the server did not end within {STOP_BOUND} s of its shutdown")
        if status != 0:
            raise Failed(f"make run ended with {status} after the shutdown")

    # -- talking to it -----------------------------------------------------
    def smtp(self):
        """An SMTP session with the server, its greeting read. The server
        listens with a queue of 5, so in a burst of connections the handshake
        of one can be lost for good; a client then tries again, as mail
        clients do."""
        for attempt in range(GREETING_TRIES):
            try:
                client = smtplib.SMTP("127.0.0.1", self.smtp_port, timeout=GREETING_TIMEOUT)
                client.sock.settimeout(SMTP_TIMEOUT)
                return client
            except (OSError, smtplib.SMTPException):
                if attempt == GREETING_TRIES - 1:
                    raise

    def wcp(self, statement):
        """The output of one WCP statement run over the logged-in session."""
        if self.client is None:
            self.client = self._logged_in()
        return run_statement(self.client, statement)

    def console(self):
        """The server's console so far (make's lines among it)."""
        return console_text(self.console_path)

    def rows(self, table):
        """The live rows of a table (its file name without .dbf), each a dict, as dbfread reads them."""
        import dbfread
        return [dict(row) for row in dbfread.DBF(os.path.join(self.db_dir, table + ".dbf"), load=True,
                                                char_decode_errors="replace")]

    def expect_clean_console(self):
        """Failed when the console shows a broken internal check or a caught fault."""
        console = self.console()
        for mark in ("Assertion: ", "Notice: ", "Tovel unknown exception", "OS_Toolkit exception caught",
                     "runtime error:", "ERROR: AddressSanitizer"):
            if mark in console:
                line = next(line for line in console.splitlines() if mark in line)
                raise Failed(f"the console has {line!r}")

    def stable_rows(self, table, bound=30):
        """The live rows of a table while the server may be writing its file:
        read again when a read met a row half written."""
        def attempt():
            try:
                return (self.rows(table),)
            except Exception:
                return None
        return wait_until(f"a whole read of {table}", attempt, bound)[0]

    def config(self):
        """The config table as a dict key -> value."""
        return {row["KEY"]: row["VALUE"] for row in self.stable_rows("config")}

    def address_check(self, list_part, member_id):
        """The 8 letters that the member's personal addresses of list_part carry
        after the id: from the database's AddressKey, as the server makes them."""
        if self.address_key is None:
            self.address_key = self.config()["AddressKey"].strip().encode()
        key = self.address_key
        digest = hmac.new(key, f"{list_part.lower()}-{member_id}".encode(), hashlib.sha256).digest()
        return "".join(chr(ord("A") + byte % 26) for byte in digest[:8])

    def tovel(self, *words):
        """The run directory's tovel with these words, the server stopped: (exit status, output)."""
        try:
            done = subprocess.run([os.path.join(self.run_dir, "tovel"), *words], cwd=self.run_dir,
                                  env=dict(self._environment(), TOVEL_PID_DIR=self.run_dir),
                                  stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                                  timeout=MAKE_BOUND)
        except subprocess.TimeoutExpired:
            raise Failed(f"tovel {' '.join(words)} did not end within {MAKE_BOUND} s")
        return done.returncode, done.stdout.decode("latin-1")


# -- a list to post to -------------------------------------------------------
LIST_DOMAIN = "lists.e2e.example"
_made = 0


def _quoted(text):
    return '"' + text.replace("\\", "\\\\").replace('"', '\\"').replace("\n", "\\n") + '"'


def create(run, builtin, columns):
    """A row made by &builtin from a hash of its own (the script language keeps
    every hash, so each call gets a new name); the built-in's output."""
    global _made
    _made += 1
    name = f"e2e{_made}"
    for column, value in columns.items():
        run.wcp(f"${name}{{'{column}'}} = {_quoted(value)}")
    return run.wcp(f"print &{builtin}(%{name})")


class MadeList:
    def __init__(self, name, site_domain, members):
        self.name = name
        self.address = f"{name}@{site_domain}"
        self.site_domain = site_domain
        self.members = members  # address -> MemberID

    @property
    def addresses(self):
        return list(self.members)


def member_address(i):
    """Member i's address, the members spread over the 20 domains."""
    return f"m{i}@{DOMAINS[i % len(DOMAINS)]}"


def make_list(run, members=10, name="news", site="Main", topic="T", list_columns=None, member_columns=None,
              addresses=None, new_site=True):
    """A site (domain lists.e2e.example), a topic, a list and members
    m0@d1.e2e.example, m1@d2.e2e.example, ... (or the given addresses) made
    over WCP; with new_site False the list joins the site and topic an
    earlier call made."""
    if addresses is not None:
        members = len(addresses)
    if new_site:
        made = create(run, "SiteCreate", {"Name": site, "DomainName": LIST_DOMAIN})
        if made != "TRUE":
            raise Failed(f"&SiteCreate answered {made!r}")
        made = create(run, "TopicCreate", {"Title": topic, "SiteName": site})
        if made != "TRUE":
            raise Failed(f"&TopicCreate answered {made!r}")
    made = create(run, "ListCreate", {"Name": name, "Topic": topic, **(list_columns or {})})
    if made != "TRUE":
        raise Failed(f"&ListCreate answered {made!r}")
    columns = {"List": name, "MemberType": "normal", "SubType": "mail", **(member_columns or {})}
    ids = {}
    # Batches well below the 64 KiB line bound; the columns carry over from
    # a batch's first record to the others.
    for first in range(0, members, 200):
        records = []
        for i in range(first, min(first + 200, members)):
            lines = [f"{column}:{value}" for column, value in columns.items()] if i == first else []
            address = addresses[i] if addresses is not None else member_address(i)
            records.append("\n".join(lines + [f"EmailAddr:{address}", "---"]))
        out = run.wcp(f"print &MemberBatchCreate({_quoted(chr(10).join(records))}, 'yes')")
        for line in out.splitlines():
            member_id, _, address = line.partition(" - ")
            if member_id in ("", "0"):
                raise Failed(f"&MemberBatchCreate failed for {address!r}: {out[:500]!r}")
            ids[address] = member_id
    if len(ids) != members:
        raise Failed(f"{len(ids)} members made of {members}")
    return MadeList(name, LIST_DOMAIN, ids)


def marked_posting(sender, list_address, subject, mark, tag, lines):
    """A posting whose subject and body carry its mark, with `lines` lines of body."""
    return (f"From: {sender}\r\nTo: {list_address}\r\nSubject: {subject} {mark}\r\n"
            f"Message-ID: <{tag}.{time.time_ns()}@e2e.example>\r\n\r\n"
            f"Posting {mark}.\r\n" + "".join(f"line {k} of the posting body\r\n" for k in range(lines)))


def smtp_greets(run):
    """Waits until the SMTP port greets: the server opens it on its own
    thread, not necessarily before the WCP port that the start waited for."""
    def greets():
        try:
            run.smtp().quit()
        except (OSError, smtplib.SMTPException):
            return False
        return True
    wait_until("the SMTP greeting", greets, 120, pause=0.2)


def copies_by_mark(messages, pattern):
    """(mark, recipient) -> copies the sinks received, for each message whose
    text the pattern finds (its first group is the mark)."""
    count = collections.Counter()
    for message in messages:
        found = pattern.search(message["data"])
        if found:
            for recipient in message["rcpt_tos"]:
                count[(found.group(1).decode(), recipient.lower())] += 1
    return count


# -- running a scenario ------------------------------------------------------
def main(scenarios):
    """Runs scenario_<argv[1]> of the calling module; exit status 0 when it held,
    77 when it was skipped (the reason printed); otherwise the failure is
    printed and the status is 1."""
    name = sys.argv[1]
    try:
        scenarios["scenario_" + name]()
    except Skipped as skipped:
        print(f"SKIPPED: {skipped}")
        sys.exit(SKIPPED)
    except Failed as failure:
        print(f"FAILED: {failure}")
        sys.exit(1)
    except Exception:
        traceback.print_exc()
        sys.exit(1)
