# The server start as an administrator meets it: the built tovel runs through
# a link in a program directory of its own, over a database that the maker
# built there, listening on loopback only, on free ports, with the DNS server
# a loopback test address that nothing is asked of. Each scenario checks the
# console, the exit status, the PID file and what a WCP client gets.
#
#   start_client.py TOVEL DATABASE_MAKER SCENARIO
#
# Exit status 0 when the scenario held; otherwise the first difference is
# printed and the status is 1.
import ctypes
import glob
import os
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from console_reader import ConsoleReader, expect_order, free_port  # noqa: E402
from start_texts import (BANNER, EXITING, FILE_CHECK, HOST_ADVICE, IDLE, MISSING_FILES, PRESS_ENTER, RUNNING,  # noqa: E402
                         printed_here)
from wcp_peer import (Failed, connect, dialogue, run_scenario, expect, expect_in, logged_in_once_listening,  # noqa: E402
                      read_to_end, read_until, run_statement, say)

TOVEL, MAKER, SCENARIO = os.path.abspath(sys.argv[1]), sys.argv[2], sys.argv[3]
PASSWORD = "start-secret-3"
UPGRADE = "Please run 'tovel dbupgrade' to upgrade your databases to this version of Tovel Pendrake"
NO_DNS = "Tovel Pendrake requires a Domain Name Server in order to function."
RECEIVING_ENDS = "TCP/IP connection receiving has finished."
BOUND = 60


class Installation:
    """A program directory with a link to tovel and a database made by the maker."""

    def __init__(self, **settings):
        self.directory = tempfile.mkdtemp(prefix="tovel_start_")
        os.symlink(TOVEL, os.path.join(self.directory, "tovel"))
        self.wcp_port, self.smtp_port, self.nntp_port = free_port(), free_port(), free_port()
        values = {"WCPPasswd": PASSWORD, "DbVersion": "41000", "DNSServer": "127.0.53.1", "Bind": "127.0.0.1",
                  "SmtpRecvPort": str(self.smtp_port), "NntpRecvPort": str(self.nntp_port),
                  "WcpRecvPort": str(self.wcp_port)}
        values.update(settings)
        words = [f"{key}={value}" for key, value in values.items() if value is not None]
        subprocess.run([MAKER, self.directory, *words], check=True, timeout=BOUND)

    @property
    def pid_file(self):
        return os.path.join(self.directory, "tovel.pid")

    def remove_table(self, name):
        for path in glob.glob(os.path.join(self.directory, "db", name + ".dbf")):
            os.remove(path)

    def remove(self):
        shutil.rmtree(self.directory, ignore_errors=True)


class Server(ConsoleReader):
    """tovel with the given words; standard input /dev/null, or closed."""

    def __init__(self, installation, *words, stdin_closed=False):
        super().__init__([os.path.join(installation.directory, "tovel"), *words], BOUND,
                         environment=dict(os.environ, TOVEL_PID_DIR=installation.directory),
                         stdin_closed=stdin_closed)


def expect_once(what, out, text):
    if out.count(text) != 1:
        raise Failed(f"{what}: {text!r} is there {out.count(text)} times in\n{out}")


def expect_clean_stop(installation, status, out, err):
    expect("status", status, 0)
    expect_in("last line", out, EXITING + "\n")
    for stream in (out, err):
        if "Assertion:" in stream:
            raise Failed(f"assertion lines:\n{out}\n{err}")
    if os.path.exists(installation.pid_file):
        raise Failed("the PID file was left behind")


def expect_running(server):
    """The start lines in order up to the running server."""
    server.until(RUNNING)
    server.until("Hint: press \"Ctrl-C\" if you want to shut down this program.")


def expect_start_lines(out):
    expect_order("start", out, ["Starting: \r" + BANNER + "\n\n", RUNNING])
    for idle in IDLE:
        expect_order("idle line after the banner", out, [BANNER, idle])
        expect_once("idle line", out, idle)


def scenario_wcp_session():
    installation = Installation()
    server = Server(installation, "start")
    expect_running(server)
    client = logged_in_once_listening(installation.wcp_port, PASSWORD.encode())
    dialogue(client, b"$n = '4' . '2'", b"")
    dialogue(client, b"run print 'answer ' . $n", b"answer ")
    dialogue(client, b"run", b"")
    dialogue(client, b"run print 'answer ' . $n", b"answer 42")
    say(client, b"shutdown")
    expect("shutdown", read_to_end(client), b"!! 250 Shutting down server, this may take a minute.\r\n")
    status, out, err = server.finish()
    expect_start_lines(out)
    expect_in("console", out, "Shutting down as requested by web interface.\n")
    expect_clean_stop(installation, status, out, err)
    installation.remove()


def scenario_signals():
    for number in (signal.SIGINT, signal.SIGTERM):
        installation = Installation()
        server = Server(installation, "start")
        expect_running(server)
        with open(installation.pid_file) as written:
            expect("PID file", written.read().strip(), str(server.process.pid))
        server.process.send_signal(number)
        status, out, err = server.finish()
        expect_start_lines(out)
        expect_order(f"signal {number}", out, ["Shutting down as requested by Ctrl-C command.", EXITING])
        expect_clean_stop(installation, status, out, err)
        installation.remove()


def refused(name, settings, removed, words, texts, stdin_closed):
    installation = Installation(**settings)
    for table in removed:
        installation.remove_table(table)
    server = Server(installation, *words, stdin_closed=stdin_closed)
    status, out, err = server.finish()
    expect(f"{name}: status", status, 1)
    expect_order(name, out, [*texts, "\n" + PRESS_ENTER + "\n", EXITING])
    if BANNER not in texts and BANNER in out:
        raise Failed(f"{name}: banner shown before the check failed:\n{out}")
    if any(idle in out for idle in IDLE):
        raise Failed(f"{name}: a service thread started:\n{out}")
    if os.path.exists(installation.pid_file):
        raise Failed(f"{name}: the PID file was left behind")
    installation.remove()


def scenario_refused_starts():
    cases = [
        # name, settings, removed tables, words, texts in order, standard input closed
        ("one table missing", {}, ["members"], ["start"], [MISSING_FILES, "members.dbf", FILE_CHECK], True),
        ("one table missing, end of input", {}, ["words"], ["start"], [MISSING_FILES, "words.dbf", FILE_CHECK], False),
        ("every table missing", {}, ["*"], ["start"],
         ["Tovel was unable to open any of its database files", FILE_CHECK], True),
        ("no schema version", {"DbVersion": None}, [], ["start"], [UPGRADE], True),
        ("old schema version", {"DbVersion": "40999"}, [], ["start"], [UPGRADE], True),
        ("no DNS server", {"DNSServer": None}, [], ["start"], [BANNER, "\n" + NO_DNS], True),
    ]
    for case in cases:
        refused(*case)


def scenario_current_schemas():
    for version in ("41000", "41001", "99999"):
        installation = Installation(DbVersion=version)
        server = Server(installation, "start")
        expect_running(server)
        server.process.send_signal(signal.SIGTERM)
        status, out, err = server.finish()
        expect_start_lines(out)
        expect_clean_stop(installation, status, out, err)
        installation.remove()


def scenario_servers_off():
    installation = Installation()
    server = Server(installation, "nowcp", "nosmtpserver", "nonntpserver", "start")
    server.until(RECEIVING_ENDS)
    server.process.send_signal(signal.SIGTERM)
    status, out, err = server.finish()
    if "is now running" in out:
        raise Failed(f"running line without a WCP server:\n{out}")
    for idle in IDLE:
        expect_once("idle line", out, idle)
    expect_clean_stop(installation, status, out, err)
    installation.remove()


def own_name_is_loopback():
    """Whether this machine's name resolves to 127.0.0.1, which earns the host-name advice."""
    try:
        return socket.gethostbyname(socket.gethostname()) == "127.0.0.1"
    except OSError:
        return False


def wait_for(what, ready):
    deadline = time.monotonic() + BOUND
    while not ready():
        if time.monotonic() > deadline:
            raise Failed(f"no {what} in {BOUND} s")
        time.sleep(0.05)


def greeting(port):
    client = connect(port)
    try:
        return read_until(client, b"\r\n")
    finally:
        client.close()


def expect_greetings(installation):
    """SMTP, NNTP and WCP each answer a new connection."""
    expect("SMTP greeting", greeting(installation.smtp_port)[:4], b"220 ")
    nntp = greeting(installation.nntp_port)
    if nntp[:4] not in (b"200 ", b"201 "):
        raise Failed(f"NNTP greeting: {nntp!r}")
    logged_in_once_listening(installation.wcp_port, PASSWORD.encode()).close()


def held_port(port):
    """A listener on the port, as another server holding it would have."""
    holder = socket.socket()
    holder.bind(("127.0.0.1", port))
    holder.listen(1)
    return holder


def expect_listen_queues(installation):
    """Each listener queues SOMAXCONN connections (as far as the system allows); skipped without ss."""
    if shutil.which("ss") is None:
        return
    with open("/proc/sys/net/core/somaxconn") as limit:
        wanted = str(min(socket.SOMAXCONN, int(limit.read())))
    for port in (installation.smtp_port, installation.nntp_port, installation.wcp_port):
        shown = subprocess.run(["ss", "-ltnH", f"sport = :{port}"], capture_output=True, text=True,
                               timeout=BOUND).stdout.split()
        expect(f"listen queue of port {port} in {shown}", shown[2] if len(shown) > 2 else None, wanted)


def inheritable_descriptors(pid):
    """The descriptors above the standard streams that a program started by pid would inherit."""
    found = {}
    for name in os.listdir(f"/proc/{pid}/fdinfo"):
        try:
            with open(f"/proc/{pid}/fdinfo/{name}") as info:
                flags = next(line for line in info if line.startswith("flags:")).split()[1]
            target = os.readlink(f"/proc/{pid}/fd/{name}")
        except (FileNotFoundError, StopIteration):
            continue  # closed while looking
        if int(name) > 2 and not int(flags, 8) & 0o2000000:  # O_CLOEXEC
            found[int(name)] = target
    return found


def program_descriptors(listing):
    """The descriptor numbers in `ls -l /proc/self/fd`, without the one ls reads that directory through."""
    numbers = set()
    for line in listing.splitlines():
        if " -> " not in line:
            continue
        left, target = line.split(" -> ", 1)
        if target.startswith("/proc/") and target.endswith("/fd"):
            continue
        numbers.add(int(left.split()[-1]))
    return numbers


def scenario_program_descriptors():
    # An extension program that outlives a killed server holds none of its
    # ports: the next start greets on all three.
    installation = Installation()
    listing = os.path.join(installation.directory, "fds.txt")
    program_pid = os.path.join(installation.directory, "program.pid")
    script = os.path.join(installation.directory, "program.sh")
    with open(script, "w") as text:
        text.write(f"ls -l /proc/self/fd > {listing}.part 2>&1\nmv {listing}.part {listing}\n"
                   f"echo $$ > {program_pid}\nexec sleep {BOUND} < /dev/null > /dev/null 2>&1\n")
    server = Server(installation, "start")
    expect_running(server)
    sleeper = None
    try:
        client = logged_in_once_listening(installation.wcp_port, PASSWORD.encode())
        for statement in ("$s{'Name'} = 'Alpha'", "$s{'DomainName'} = 'alpha.example'",
                          "$r{'EmailAddr'} = 'silent'", "$r{'DocTitle'} = 'nothing'", "$r{'Site'} = 'Alpha'",
                          f"$r{{'PgmAfter'}} = '/bin/sh {script}'"):
            run_statement(client, statement)
        expect("site", run_statement(client, "print &SiteCreate(%s)"), "TRUE")
        expect("responder", run_statement(client, "print &RespondCreate(%r)"), "TRUE")
        smtp = connect(installation.smtp_port)
        expect("SMTP greeting", read_until(smtp, b"\r\n")[:4], b"220 ")
        for column, value in (("To", "silent@alpha.example"), ("Status", "new"), ("ByEmail", "T"),
                              ("Priority", "5"), ("HdrFromSpc", "ann@example.org"),
                              ("HdrFrom", "ann@example.org"), ("HdrTo", "silent@alpha.example"),
                              ("HdrSubject", "hello"), ("Body", "Please answer.\n"),
                              ("HdrAll", "From: ann@example.org\nTo: silent@alpha.example\nSubject: hello")):
            run_statement(client, f"$m{{'{column}'}} = \"{value}\"".replace("\n", "\\n"))
        run_statement(client, "print &InMailCreate(%m)")
        wait_for("descriptor listing from the program", lambda: os.path.exists(listing))
        wait_for("program id", lambda: os.path.exists(program_pid) and open(program_pid).read().strip())
        sleeper = int(open(program_pid).read())
        with open(listing) as text:
            listed = text.read()
        expect(f"the program's descriptors in\n{listed}", program_descriptors(listed), {0, 1, 2})
        # With a WCP and an SMTP session open and the program running.
        expect("server descriptors a program would inherit", inheritable_descriptors(server.process.pid), {})
        smtp.close()
        client.close()
        server.process.kill()
        server.process.wait(timeout=BOUND)
        expect("the program still runs", os.path.exists(f"/proc/{sleeper}"), True)
        again = Server(installation, "start")
        expect_running(again)
        expect_greetings(installation)
        again.process.send_signal(signal.SIGTERM)
        status, out, err = again.finish()
        expect_clean_stop(installation, status, out, err)
    finally:
        if sleeper is not None:
            try:
                os.killpg(os.getpgid(sleeper), signal.SIGKILL)
            except ProcessLookupError:
                pass
    server.finish()
    installation.remove()


def scenario_port_taken():
    # The SMTP port held by another process for longer than the start
    # tries: no service runs, the console says which port and why.
    installation = Installation()
    holder = held_port(installation.smtp_port)
    try:
        server = Server(installation, "start")
        status, out, err = server.finish()
    finally:
        holder.close()
    expect("status", status, 1)
    described = f"TCP/IP address: 127.0.0.1, port number: {installation.smtp_port}"
    expect_order("refusal", out, [BANNER, "Error: unable to listen to: " + described,
                                  "This is most likely caused by another SMTP server running on this\nmachine.",
                                  f"Tovel Pendrake cannot start: unable to listen to {described} "
                                  "(Address already in use).", "\n" + PRESS_ENTER + "\n", EXITING])
    expect_in("system error", err, "Address already in use\n")
    for text in [RUNNING, *IDLE]:
        if text in out:
            raise Failed(f"{text!r} from a start that could not listen:\n{out}")
    if os.path.exists(installation.pid_file):
        raise Failed("the PID file was left behind")
    # Nothing is left listening: the port is free for the next start.
    server = Server(installation, "start")
    expect_running(server)
    expect_greetings(installation)
    expect_listen_queues(installation)
    server.process.send_signal(signal.SIGTERM)
    status, out, err = server.finish()
    expect_clean_stop(installation, status, out, err)
    # The host-name advice comes with the server start, once; an
    # administrative command does not repeat it.
    expect("host-name advice at the start", out.count(HOST_ADVICE), 1 if own_name_is_loopback() else 0)
    command = subprocess.run([os.path.join(installation.directory, "tovel"), "smtpport", str(installation.smtp_port)],
                             capture_output=True, text=True, timeout=BOUND, stdin=subprocess.DEVNULL,
                             env=dict(os.environ, TOVEL_PID_DIR=installation.directory))
    expect("smtpport status", command.returncode, 0)
    if HOST_ADVICE in command.stdout + command.stderr:
        raise Failed(f"host-name advice from an administrative command:\n{command.stdout}")
    installation.remove()


def wait_for_pid_file(path):
    deadline = time.monotonic() + BOUND
    while time.monotonic() < deadline:
        try:
            with open(path) as written:
                text = written.read()
            if text.endswith("\n") or text.strip().isdigit():
                return int(text.strip())
        except (FileNotFoundError, ValueError):
            pass
        time.sleep(0.05)
    raise Failed("no PID file from the daemon")


def scenario_daemon():
    # The daemon comes back to this process when its parent ends, so that
    # its exit status shows.
    ctypes.CDLL(None, use_errno=True).prctl(36, 1, 0, 0, 0)  # PR_SET_CHILD_SUBREAPER
    installation = Installation()
    # The daemon keeps the standard output it was given: a file, so that the
    # parent's end is not hidden behind a pipe the daemon holds open.
    with tempfile.TemporaryFile() as output:
        started = time.monotonic()
        parent = subprocess.Popen([os.path.join(installation.directory, "tovel"), "-bd"], stdin=subprocess.DEVNULL,
                                  stdout=output, stderr=output,
                                  env=dict(os.environ, TOVEL_PID_DIR=installation.directory))
        parent.wait(timeout=BOUND)
        took = time.monotonic() - started
        output.seek(0)
        said = output.read().decode("latin-1")
    expect("parent status", parent.returncode, 0)
    if took > 10:
        raise Failed(f"the parent took {took:.1f} s to return")
    if "Assertion:" in said:
        raise Failed(f"assertion lines:\n{said}")
    daemon = wait_for_pid_file(installation.pid_file)
    if daemon == parent.pid:
        raise Failed("the PID file names the parent")
    stopped = False
    try:
        client = logged_in_once_listening(installation.wcp_port, PASSWORD.encode())
        dialogue(client, b"run print 'daemon'", b"daemon")
        client.close()
        # Started, the daemon holds nothing of the one who started it.
        for stream in (0, 1, 2):
            expect(f"daemon stream {stream}", os.readlink(f"/proc/{daemon}/fd/{stream}"), "/dev/null")
        os.kill(daemon, signal.SIGTERM)
        deadline = time.monotonic() + BOUND
        while True:
            ended, wait_status = os.waitpid(daemon, os.WNOHANG)
            stopped = ended == daemon
            if stopped:
                break
            if time.monotonic() > deadline:
                raise Failed("the daemon did not stop")
            time.sleep(0.05)
    finally:
        if not stopped:
            os.kill(daemon, signal.SIGKILL)
            os.waitpid(daemon, 0)
    expect("daemon status", os.waitstatus_to_exitcode(wait_status), 0)
    if os.path.exists(installation.pid_file):
        raise Failed("the daemon left its PID file")
    installation.remove()
    daemon_cannot_listen()


def daemon_cannot_listen():
    # Its console is off, but the line that says why it stops reaches the
    # standard error it was given, and its status is 1.
    installation = Installation()
    holder = held_port(installation.smtp_port)
    try:
        with tempfile.TemporaryFile() as output:
            parent = subprocess.Popen([os.path.join(installation.directory, "tovel"), "-bd"],
                                      stdin=subprocess.DEVNULL, stdout=output, stderr=output,
                                      env=dict(os.environ, TOVEL_PID_DIR=installation.directory))
            parent.wait(timeout=BOUND)
            expect("parent status", parent.returncode, 0)
            deadline = time.monotonic() + BOUND
            while True:
                ended, wait_status = os.waitpid(-1, os.WNOHANG)
                if ended not in (0, parent.pid):
                    break
                if time.monotonic() > deadline:
                    raise Failed("the daemon that cannot listen did not end")
                time.sleep(0.05)
            output.seek(0)
            said = output.read().decode("latin-1")
    finally:
        holder.close()
    expect("daemon status", os.waitstatus_to_exitcode(wait_status), 1)
    expect_in("daemon output", said, f"Tovel Pendrake cannot start: unable to listen to TCP/IP address: 127.0.0.1, "
                                     f"port number: {installation.smtp_port} (Address already in use).\n")
    if os.path.exists(installation.pid_file):
        raise Failed("the daemon left its PID file")
    installation.remove()


# -- one process owns the database ------------------------------------------
OWNED = "The server is running on this database (PID {pid}): stop it before running 'tovel {word}'.\n"
SECOND = "The server is already running on this database (PID {pid}): a second one cannot start.\n"
UNCLEAN = "The last run did not stop cleanly"
# Every command that rewrites, swaps or creates table files, and the test of
# whether dbupgrade would run.
WHOLE_TABLE_COMMANDS = [
    "dbpack", "dbupgrade", "dbupgradetest", "dbfastpack", "dbupgrade1", "dbupgrade2", "dbupgradefields",
    "dbcreate", "dbcreate1", "dbcreate2", "dbinmailcreate", "dboutmailcreate", "dbmoderatecreate", "dblogcreate",
    "dblistnamefix", "dbbadcharfix", "dbmemberemailfix", "dbmemberidfix", "dbmessageidfix", "copy2sql", "copy2foxpro",
]
# Commands that read or write rows through the engine's locks: they work beside the server.
ROW_COMMANDS = [
    (["dblistnamecheck"], "Done.\n"), (["dbbadcharcheck"], "Done.\n"), (["dbmemberemailcheck"], "Done.\n"),
    (["dbmemberidcheck"], "Done.\n"), (["dbmessageidcheck"], "Done.\n"),
    (["helotext", "lists.example.org"], "Successfully updated SMTP HELO text.\n"),
    (["maxdns", "20"], "Successfully updated Max Simultaneous DNS Queries\n"),
]


def administer(installation, *words):
    """The installation's tovel with these words: (exit status, standard output and error together)."""
    done = subprocess.run([os.path.join(installation.directory, "tovel"), *words], stdin=subprocess.DEVNULL,
                          stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=BOUND,
                          env=dict(os.environ, TOVEL_PID_DIR=installation.directory))
    return done.returncode, done.stdout.decode("latin-1").replace(HOST_ADVICE, "")


def database_files(installation):
    """Every file of db/ with its bytes."""
    db = os.path.join(installation.directory, "db")
    files = {}
    for name in sorted(os.listdir(db)):
        with open(os.path.join(db, name), "rb") as content:
            files[name] = content.read()
    return files


def clean_stop_mark(installation):
    return os.path.exists(os.path.join(installation.directory, "db", "stopped_cleanly"))


def stop_with_term(installation, server):
    server.process.send_signal(signal.SIGTERM)
    status, out, err = server.finish()
    expect_clean_stop(installation, status, out, err)
    return out


def started_and_stopped(installation, unclean):
    """A start that says whether it found an unclean stop, then a clean stop."""
    server = Server(installation, "start")
    expect_running(server)
    out = stop_with_term(installation, server)
    expect(f"{UNCLEAN!r} at the start", UNCLEAN in out, unclean)


def scenario_owned_database():
    # Beside a running server every whole-table command refuses in one
    # line, exit status 1, and leaves db/ byte for byte as it was; the
    # checks and the configuration commands work beside it; the server
    # serves throughout.
    installation = Installation()
    server = Server(installation, "start")
    expect_running(server)
    pid = server.process.pid
    before = database_files(installation)
    for word in WHOLE_TABLE_COMMANDS:
        status, out = administer(installation, word)
        expect(f"{word}: status", status, 1)
        expect(f"{word}: output", out, printed_here(OWNED.format(pid=pid, word=word)))
    expect("db/ after the refused commands", database_files(installation) == before, True)
    for words, last_line in ROW_COMMANDS:
        status, out = administer(installation, *words)
        expect(f"{words}: status", status, 0)
        if not out.endswith(last_line):
            raise Failed(f"{words}: output {out!r}")
    expect_greetings(installation)
    stop_with_term(installation, server)
    # Stopped, the same commands run again.
    status, out = administer(installation, "dbfastpack")
    expect("dbfastpack of the stopped server", status, 0)
    installation.remove()


def scenario_second_start():
    # A second start or -bd on the same database refuses before it touches
    # anything: no unclean-stop check, the first one's PID file and
    # clean-stop state as they were; the first then stops cleanly.
    installation = Installation()
    server = Server(installation, "start")
    expect_running(server)
    pid = server.process.pid
    expect("clean-stop mark while the server runs", clean_stop_mark(installation), False)
    for words in (["start"], ["start", "noscreen"], ["-bd"]):
        status, out = administer(installation, *words)
        expect(f"{words}: status", status, 1)
        expect(f"{words}: output", out, printed_here(SECOND.format(pid=pid)))
        expect(f"{words}: clean-stop mark", clean_stop_mark(installation), False)
        with open(installation.pid_file) as written:
            expect(f"{words}: PID file", written.read().strip(), str(pid))
    expect_greetings(installation)
    stop_with_term(installation, server)
    expect("clean-stop mark after the stop", clean_stop_mark(installation), True)
    started_and_stopped(installation, unclean=False)
    installation.remove()


def scenario_maintenance_and_the_mark():
    # The claim dies with its process: after kill -9 a pack runs at once. A
    # pack rebuilds every table, so it leaves the clean-stop mark; a fast
    # pack keeps only the mark it found, so after a kill the next start
    # still checks; a pack of a stopped server leaves the mark it found.
    cases = [
        # name, stopped by kill -9, command, an unclean stop reported at the next start
        ("pack after a kill", True, "dbpack", False),
        ("fast pack after a kill", True, "dbfastpack", True),
        ("pack after a clean stop", False, "dbpack", False),
        ("fast pack after a clean stop", False, "dbfastpack", False),
    ]
    for name, killed, command, unclean in cases:
        installation = Installation()
        server = Server(installation, "start")
        expect_running(server)
        if killed:
            server.process.kill()
            server.finish()
        else:
            stop_with_term(installation, server)
        status, out = administer(installation, command)
        if status != 0 or not out.endswith("Done.\n"):
            raise Failed(f"{name}: status {status}, output {out[-500:]!r}")
        started_and_stopped(installation, unclean)
        installation.remove()


run_scenario(globals(), SCENARIO)
