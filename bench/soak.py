#!/usr/bin/python3
"""bench/soak.py: the server's memory under steady load.

The release server started over a fresh run directory in a network namespace
of its own (scripts/in-netns), with the end-to-end harness's parts: the DNS
stand-in on 127.0.53.1 and, in place of the harness's Python sinks, one
counting Postfix smtp-sink per test domain on 127.0.0.2 and up, port 25 (a
posting a second to these lists is about a thousand deliveries a second, one
session each). Three lists (default 200, 1,000 and 2,000 members) on 50
domains are made over WCP; then, for the run's duration:

  postings      one a second (--rate), to the lists in turn, from a member
  command mail  one message every 4 s (--command-every) to tovel@, the
                commands taken in turn (which, lists, review, query, set
                nomail / set mail, help, subscribe and unsubscribe of a few
                newcomers)
  NNTP readers  two: one connects, logs in, reads the groups' overviews and
                newest articles and quits, again and again; the other keeps
                its session and asks again every few seconds
  WCP queries   one statement every 2 s over one session (counts, list and
                member pages, queue summaries, the statistics report), and a
                fresh login every 30 s

Every few seconds (--sample) the server's VmRSS, RssAnon and thread count
(/proc/PID/status) and Anonymous (/proc/PID/smaps_rollup) are written to a
CSV file, with the messages the sinks took, and every 30 s the outgoing rows
not yet done and the size of the table files. After the load an idle spell
(--idle) is sampled too. The last line printed is the growth of anonymous
memory from the end of the warm-up (the first 5 minutes) to the end of the
load, in percent, between the medians of the samples of the minute after the
warm-up and of the load's last minute. A run in which the sinks took nothing for a minute says
that its figures are void.

  bench/soak.py                       30 minutes (builds with make release)
  bench/soak.py --minutes 1 --check   a short run that checks the harness
                                      (CTest's e2e.soak_harness, small lists)
  bench/soak.py --heaptrack out.zst   heaptrack attached after the warm-up;
                                      the server is killed at the end, so
                                      that what was still live counts as
                                      "leaked" in heaptrack_print
  bench/soak.py --malloc-stats        glibc's per-arena figures (gdb calls
                                      malloc_stats()) at the warm-up's end
                                      and the load's end, into the console

Needs root or user namespaces, the postfix package (smtp-sink), python3-dnslib
and the release build (or --binary-dir with a tovel in it).
"""
import argparse
import csv
import os
import random
import signal
import smtplib
import statistics
import subprocess
import sys
import threading
import time
import warnings

TOP = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))

# Where scripts/in-netns can make no namespace it says so (TOVEL_SHARED_NETWORK)
# and runs this again as it is, in the machine's network.
if os.environ.get("TOVEL_IN_NETNS") != "1" and not os.environ.get("TOVEL_SHARED_NETWORK"):
    os.execv(os.path.join(TOP, "scripts", "in-netns"),
             [os.path.join(TOP, "scripts", "in-netns"), "/usr/bin/python3", os.path.abspath(__file__), *sys.argv[1:]])

with warnings.catch_warnings():
    warnings.simplefilter("ignore", DeprecationWarning)
    import nntplib

sys.path.insert(0, os.path.join(TOP, "tests", "e2e"))
sys.path.insert(0, os.path.join(TOP, "tests", "support"))
import harness  # noqa: E402
import users  # noqa: E402
from wcp_peer import Failed, logged_in, run_statement, say  # noqa: E402

COMMAND_ADDRESS = f"tovel@{harness.LIST_DOMAIN}"
READER_PASSWORD = "soak-reader-pw"
# Seconds of load in which the sinks may take nothing before a run is void.
STALL_BOUND = 60
BODY = "".join(f"Line {k} of the soak posting, long enough to look like a line of real mail.\r\n"
               for k in range(30))


def arguments():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--minutes", type=float, default=30, help="length of the load (default 30)")
    parser.add_argument("--warmup", type=float, default=300,
                        help="seconds of load before the first figure (default 300; a shorter run takes "
                             "a fifth of its length)")
    parser.add_argument("--idle", type=float, default=120, help="seconds sampled after the load (default 120)")
    parser.add_argument("--rate", type=float, default=1.0, help="postings a second (default 1)")
    parser.add_argument("--command-every", type=float, default=4.0, help="seconds between command mails")
    parser.add_argument("--wcp-every", type=float, default=2.0, help="seconds between WCP queries")
    parser.add_argument("--sample", type=float, default=5.0, help="seconds between memory samples")
    parser.add_argument("--lists", default="200,1000,2000", help="members of each list (default 200,1000,2000)")
    parser.add_argument("--domains", type=int, default=50, help="member domains, one sink each (default 50)")
    parser.add_argument("--binary-dir", help="a build directory with tovel in it (default: make release, "
                                             "build/release)")
    parser.add_argument("--csv", help="where the samples go (default: soak-<time>.csv in the current directory); "
                                      "the server's console goes beside it (.console)")
    parser.add_argument("--heaptrack", metavar="FILE", help="attach heaptrack after the warm-up, output FILE")
    parser.add_argument("--malloc-stats", action="store_true", help="glibc's per-arena figures into the console")
    parser.add_argument("--check", action="store_true",
                        help="fail unless every kind of load succeeded without an error and mail was delivered "
                             "(the harness's own check; no figure is judged)")
    return parser.parse_args()


# -- the exchangers: counting smtp-sinks ----------------------------------------
class CountingSinks:
    """One Postfix smtp-sink per test domain on its exchanger address, port
    25 (or one per address of `exchangers`, pairs of address and host name),
    counting messages (-c prints "... mesg=N" and a carriage return after
    each); nothing is kept of the mail itself."""

    def __init__(self, journal, exchangers=None):
        if exchangers is None:
            exchangers = [(harness.exchanger(domain), f"mx.{domain}") for domain in harness.DOMAINS]
        self.processes = []
        self.by_address = {}
        self.counts = {}
        self.lock = threading.Lock()
        try:
            launcher = self._launcher()
            for address, name in exchangers:
                process = subprocess.Popen([*launcher, "-c", "-h", name, f"{address}:25", "1024"],
                                           stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                           stderr=subprocess.DEVNULL)
                self.processes.append(process)
                self.by_address[address] = process
                self.counts[address] = 0
                threading.Thread(target=self._count, args=(address, process), daemon=True).start()
            for address, _ in exchangers:
                harness.wait_until(f"the sink on {address}", lambda: self._listens(address), 30)
        except BaseException:
            self.stop()
            raise

    @staticmethod
    def _launcher():
        """The words that start an smtp-sink, before its own. As root it must
        switch to another user (-u). The root of a user namespace made for an
        ordinary user has none to switch to, so there the sinks run in a user
        namespace of their own, without root's rights, once this network
        namespace lets every user bind port 25."""
        program = users.system_program("smtp-sink")
        if program is None:
            raise Failed("smtp-sink is missing (package postfix)")
        if users.can_switch_users():
            return [program, "-u", "postfix"]
        if os.geteuid() == 0:
            with open("/proc/sys/net/ipv4/ip_unprivileged_port_start", "w") as start:
                start.write("0")
            return [users.system_program("unshare"), "--user", program]
        return [program]

    @staticmethod
    def _listens(address):
        import socket
        try:
            socket.create_connection((address, 25), timeout=2).close()
            return True
        except OSError:
            return False

    def _count(self, address, process):
        rest = b""
        while True:
            chunk = process.stdout.read1(65536)
            if not chunk:
                return
            records = (rest + chunk).split(b"\r")
            rest = records.pop()
            for field in reversed(records[-1].split()) if records else []:
                if field.startswith(b"mesg="):
                    with self.lock:
                        self.counted(address, int(field[5:]))
                    break

    def counted(self, address, count):
        """The sink on the address has taken count messages in all (under the lock)."""
        self.counts[address] = count

    def messages(self):
        with self.lock:
            return sum(self.counts.values())

    def last_lines(self):
        return []

    def stop(self):
        for process in self.processes:
            if process.poll() is None:
                process.kill()
            process.wait()
        self.processes = []


# -- the server process -----------------------------------------------------------
def server_pid(run):
    """The tovel process that `make run` started (same process group)."""
    for pid, name, _ in harness.group_processes(run.server.pid):
        if name == "tovel":
            return pid
    raise Failed("no tovel process in make run's group")


def memory(pid):
    """kB figures of the process: VmRSS, RssAnon, Anonymous (smaps_rollup), Threads."""
    figures = {}
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            key, _, value = line.partition(":")
            if key in ("VmRSS", "RssAnon", "Threads"):
                figures[key] = int(value.split()[0])
    with open(f"/proc/{pid}/smaps_rollup") as f:
        for line in f:
            key, _, value = line.partition(":")
            if key == "Anonymous":
                figures[key] = int(value.split()[0])
    return figures


def malloc_stats(pid, what):
    """glibc's malloc_stats() in the server (its standard error: the console)."""
    print(f"malloc_stats at {what}: see the console", flush=True)
    subprocess.run(["gdb", "-p", str(pid), "-batch", "-ex", "call (void)malloc_stats()"],
                   stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=120)


# -- the load -----------------------------------------------------------------------
class Load:
    def __init__(self, run, lists, options):
        self.run = run
        self.lists = lists
        self.options = options
        self.stop = threading.Event()
        self.lock = threading.Lock()
        self.done = {"postings": 0, "commands": 0, "nntp rounds": 0, "wcp queries": 0}
        self.errors = {}
        self.last_error = {}
        self.threads = []

    def count(self, what):
        with self.lock:
            self.done[what] += 1

    def failed(self, what, error):
        with self.lock:
            self.errors[what] = self.errors.get(what, 0) + 1
            self.last_error[what] = f"{type(error).__name__}: {error}"

    def start(self):
        for target, name in ((self.post, "postings"), (self.command, "commands"), (self.rereading_reader, "nntp"),
                             (self.staying_reader, "nntp"), (self.query, "wcp")):
            thread = threading.Thread(target=target, name=name, daemon=True)
            thread.start()
            self.threads.append(thread)

    def finish(self):
        self.stop.set()
        for thread in self.threads:
            thread.join(120)

    def paced(self, every, step):
        """step(n) every `every` seconds on a fixed schedule until the stop."""
        start = time.monotonic()
        n = 0
        while not self.stop.is_set():
            step(n)
            n += 1
            pause = start + n * every - time.monotonic()
            if pause > 0 and self.stop.wait(pause):
                return

    def send(self, sender, to, subject, body):
        message = (f"From: {sender}\r\nTo: {to}\r\nSubject: {subject}\r\n"
                   f"Message-ID: <soak.{time.time_ns()}.{random.randrange(1 << 30)}@soak.example>\r\n\r\n{body}")
        with self.run.smtp() as client:
            refused = client.sendmail(sender, [to], message.encode())
        if refused:
            raise Failed(f"refused: {refused}")

    def post(self):
        def step(n):
            made = self.lists[n % len(self.lists)]
            sender = made.addresses[(n // len(self.lists)) % len(made.addresses)]
            try:
                self.send(sender, made.address, f"Soak posting {n}", f"Posting {n} of the soak.\r\n" + BODY)
                self.count("postings")
            except Exception as error:
                self.failed("postings", error)
        self.paced(1.0 / self.options.rate, step)

    def commands(self, n):
        names = [made.name for made in self.lists]
        newcomer = f"newcomer{n % 12}@{harness.DOMAINS[n % len(harness.DOMAINS)]}"
        rotation = [
            (None, "which"),
            (None, "lists"),
            (None, f"review {names[n % len(names)]}"),
            (None, f"query {names[(n + 1) % len(names)]}"),
            (None, f"set {names[0]} nomail"),
            (None, f"set {names[0]} mail"),
            (None, "help"),
            (newcomer, f"subscribe {names[0]} \"New Comer\""),
            (newcomer, f"unsubscribe {names[0]}"),
        ]
        return rotation[n % len(rotation)]

    def command(self):
        def step(n):
            sender, line = self.commands(n)
            if sender is None:
                sender = harness.member_address(n % 50)
            try:
                self.send(sender, COMMAND_ADDRESS, line, line + "\r\nend\r\n")
                self.count("commands")
            except Exception as error:
                self.failed("commands", error)
        self.paced(self.options.command_every, step)

    def read_groups(self, reader):
        for made in self.lists:
            _, count, first, last, _ = reader.group(made.name)
            if count:
                reader.over((max(first, last - 20), last))
                reader.article(last)

    def nntp(self):
        reader = nntplib.NNTP("127.0.0.1", self.run.nntp_port, readermode=False, timeout=60)
        reader.login(harness.member_address(0), READER_PASSWORD)
        return reader

    def rereading_reader(self):
        def step(n):
            try:
                with self.nntp() as reader:
                    self.read_groups(reader)
                self.count("nntp rounds")
            except Exception as error:
                self.failed("nntp", error)
        self.paced(3.0, step)

    def staying_reader(self):
        reader = None

        def step(n):
            nonlocal reader
            try:
                if reader is None:
                    reader = self.nntp()
                self.read_groups(reader)
                self.count("nntp rounds")
            except Exception as error:
                self.failed("nntp", error)
                reader = None
        self.paced(5.0, step)
        if reader is not None:
            try:
                reader.quit()
            except Exception:
                pass

    def statements(self, n):
        names = [made.name for made in self.lists]
        name = names[n % len(names)]
        return [
            f"print &MemberCount('{name}')",
            f"%soak_list = &ListAttribs('{name}')",
            f"%soak_page = &MemberSomeFromListText('{name}', 50, {(n * 50) % 1000})",
            "@soak_new = &OutMailStatus('new')",
            "%soak_out = &OutMailSummary(20)",
            "%soak_in = &InMailSummary(20)",
            "print &StatsAll()",
            f"%soak_types = &MemberCountByMemberType('{name}')",
        ][n % 8]

    def query(self):
        client = None

        def step(n):
            nonlocal client
            try:
                if client is None or n % 15 == 0:
                    if client is not None:
                        say(client, b"exit")
                        client.close()
                    client = logged_in(self.run.wcp_port, self.run.password.encode())
                run_statement(client, self.statements(n))
                self.count("wcp queries")
            except Exception as error:
                self.failed("wcp", error)
                client = None
        self.paced(self.options.wcp_every, step)
        if client is not None:
            client.close()


def backlog(run):
    """Outgoing rows not yet done (new, pending, retry)."""
    total = 0
    for status in ("new", "pending", "retry"):
        run.wcp(f"@soak_backlog = &OutMailStatus('{status}')")
        run.wcp("$soak_count = @soak_backlog")
        total += int(run.wcp("print $soak_count") or 0)
    return total


def make_lists(run, sizes):
    lists = []
    for k, size in enumerate(sizes):
        lists.append(harness.make_list(run, members=size, name=f"soak{k + 1}", new_site=(k == 0),
                                       list_columns={"Visitors": "F", "MaxMessSiz": "100"}))
    # The readers' login: member 0 is on every list.
    for made in lists:
        member_id = made.members[harness.member_address(0)]
        run.wcp(f"%soak_member = &MemberAttribs('{member_id}')")
        run.wcp(f"$soak_member{{'Password'}} = '{READER_PASSWORD}'")
        if run.wcp("print &MemberUpdate(%soak_member)") != "TRUE":
            raise Failed(f"the reader's password on {made.name} was not stored")
    return lists


def database_size(run):
    """The bytes of the run's table files: all of them, and the largest few by name."""
    sizes = {}
    for name in os.listdir(run.db_dir):
        try:
            sizes[name] = os.path.getsize(os.path.join(run.db_dir, name))
        except OSError:
            pass
    return sum(sizes.values()), sorted(sizes.items(), key=lambda item: -item[1])[:6]


def kb(value):
    return f"{value / 1024:.1f} MB"


def main():
    options = arguments()
    seconds = options.minutes * 60
    warmup = options.warmup if seconds > options.warmup * 1.5 else seconds / 5
    sizes = [int(size) for size in options.lists.split(",")]
    if options.binary_dir:
        binary_dir = os.path.abspath(options.binary_dir)
    else:
        subprocess.run(["make", "--no-print-directory", "-C", TOP, "release"], check=True,
                       stdout=subprocess.DEVNULL)
        binary_dir = os.path.join(TOP, "build", "release")
    harness.BINARY_DIR = binary_dir
    harness.DOMAINS = [f"d{k}.e2e.example" for k in range(1, options.domains + 1)]
    # The server asks again only when its cached answers expire: the stand-in
    # must outlast the whole run, not a spell without questions.
    harness.DNS_IDLE = seconds + options.idle + 900
    csv_path = options.csv or f"soak-{time.strftime('%Y%m%d-%H%M%S')}.csv"
    print(f"soak: {options.minutes:g} min of load after the lists are made, warm-up {warmup:.0f} s, "
          f"idle {options.idle:.0f} s; lists {sizes} on {len(harness.DOMAINS)} domains; "
          f"{options.rate:g} postings/s, command mail every {options.command_every:g} s, 2 NNTP readers, "
          f"a WCP query every {options.wcp_every:g} s; samples every {options.sample:g} s into {csv_path}",
          flush=True)
    with harness.Run(sinks=CountingSinks) as run:
        made = time.monotonic()
        lists = make_lists(run, sizes)
        pid = server_pid(run)
        print(f"soak: server {pid}, lists made in {time.monotonic() - made:.0f} s, run directory {run.run_dir}",
              flush=True)
        load = Load(run, lists, options)
        samples = []
        heaptrack = None
        with open(csv_path, "w", newline="") as out:
            writer = csv.writer(out)
            writer.writerow(["seconds", "phase", "vmrss_kb", "rssanon_kb", "anonymous_kb", "threads",
                             "delivered", "backlog", "database_kb"])
            start = time.monotonic()
            load.start()
            phase, warm, next_backlog, last_backlog, database = "load", None, 0.0, "", 0
            # The longest spell of the load in which the sinks took nothing.
            delivered_before, delivered_at, stalled = 0, 0.0, 0.0
            while True:
                now = time.monotonic() - start
                if phase == "load" and now >= seconds:
                    load.finish()
                    if options.malloc_stats:
                        malloc_stats(pid, "the load's end")
                    phase = "idle"
                if now >= seconds + options.idle:
                    break
                figures = memory(pid)
                if now >= next_backlog:
                    try:
                        last_backlog = backlog(run)
                    except Exception as error:
                        last_backlog = f"? {error}"
                    database = database_size(run)[0] // 1024
                    next_backlog = now + 30
                row = [round(now, 1), phase, figures["VmRSS"], figures["RssAnon"], figures["Anonymous"],
                       figures["Threads"], run.sinks.messages(), last_backlog, database]
                if phase == "load":
                    if row[6] > delivered_before:
                        delivered_before, delivered_at = row[6], now
                    stalled = max(stalled, now - delivered_at)
                writer.writerow(row)
                out.flush()
                samples.append(row)
                if warm is None and now >= warmup:
                    warm = row
                    print(f"soak: warm-up over at {now:.0f} s: anonymous {kb(row[4])}, RSS {kb(row[2])}, "
                          f"tables {kb(database)}", flush=True)
                    if options.malloc_stats:
                        malloc_stats(pid, "the warm-up's end")
                    if options.heaptrack:
                        heaptrack = subprocess.Popen(["heaptrack", "-o", options.heaptrack, "-p", str(pid)],
                                                     stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                                     stderr=subprocess.STDOUT)
                if int(now) % 60 < options.sample:
                    print(f"soak: {now:5.0f} s {phase}: anonymous {kb(row[4])}, RSS {kb(row[2])}, "
                          f"threads {row[5]}, delivered {row[6]}, backlog {row[7]}, tables {kb(row[8])}, {load.done}", flush=True)
                time.sleep(max(0.0, options.sample - (time.monotonic() - start - now)))
        loaded = [row for row in samples if row[1] == "load"]
        last = loaded[-1]
        idle_last = samples[-1]
        peak = max(row[4] for row in samples)
        total, largest = database_size(run)
        if options.heaptrack:
            # Killed, not stopped: what is live at this moment stays "leaked".
            run.kill9()
            if heaptrack is not None:
                heaptrack.wait(300)
        else:
            run.stop()
        console = os.path.splitext(csv_path)[0] + ".console"
        with open(console, "w") as out:
            out.write(run.console())
        print(f"soak: the server's console is in {console}")
        run.expect_clean_console()
        print(f"soak: done {load.done}; errors {load.errors or 'none'}")
        for what, error in load.last_error.items():
            print(f"soak: last {what} error: {error}")
        print(f"soak: table files {kb(warm[8])} at the warm-up's end, {kb(total // 1024)} at the end; largest: "
              + ", ".join(f"{name} {kb(size // 1024)}" for name, size in largest))
        print(f"soak: delivered {last[6]} messages by the load's end, backlog {last[7]} rows; "
              f"longest spell without a delivery {stalled:.0f} s")
        if stalled > STALL_BOUND:
            print(f"soak: delivery stood still for more than {STALL_BOUND} s: the figures below are void")
        print(f"soak: anonymous at {warm[0]:.0f} s {kb(warm[4])}, at the load's end ({last[0]:.0f} s) "
              f"{kb(last[4])}, after {options.idle:.0f} s idle {kb(idle_last[4])}, peak {kb(peak)}; "
              f"RSS {kb(warm[2])} -> {kb(last[2])}")
        # One sample swings by several percent with the work in flight (send
        # jobs, sessions, their threads' stacks): the growth compares the
        # medians of the minute after the warm-up and of the load's last minute.
        window = min(60.0, (last[0] - warm[0]) / 4)
        after_warmup = statistics.median(row[4] for row in loaded if warm[0] <= row[0] < warm[0] + window)
        at_end = statistics.median(row[4] for row in loaded if row[0] >= last[0] - window)
        print(f"soak: anonymous, medians of {window:.0f} s: {kb(after_warmup)} after the warm-up, "
              f"{kb(at_end)} at the load's end")
        growth = (at_end - after_warmup) * 100.0 / after_warmup
        print(f"anonymous memory growth after the warm-up: {growth:+.1f}%")
        if options.check:
            idle_kinds = [what for what, count in load.done.items() if count == 0]
            if load.errors or idle_kinds or last[6] == 0 or stalled > STALL_BOUND:
                raise Failed(f"the load did not run whole: errors {load.errors}, none done of {idle_kinds}, "
                             f"{last[6]} messages delivered, {stalled:.0f} s at most without a delivery")
            # The figures themselves: a sample of every phase, each with its memory read.
            phases = {row[1] for row in samples}
            if phases != {"load", "idle"} or len(loaded) < 3 or any(min(row[2:6]) <= 0 for row in samples):
                raise Failed(f"the samples are incomplete: {len(samples)} in phases {sorted(phases)}, "
                             f"first {samples[0]}, last {samples[-1]}")


def interrupted(number, frame):
    # Ends the run through its blocks, so that the server, the sinks and the
    # DNS stand-in are stopped (a run started in the background ignores SIGINT
    # unless it is asked for).
    raise KeyboardInterrupt(f"signal {number}")


if __name__ == "__main__":
    signal.signal(signal.SIGTERM, interrupted)
    signal.signal(signal.SIGINT, interrupted)
    try:
        main()
    except harness.Skipped as skipped:
        print(f"SKIPPED: {skipped}")
        sys.exit(harness.SKIPPED)
    except Failed as failure:
        print(f"FAILED: {failure}")
        sys.exit(1)
