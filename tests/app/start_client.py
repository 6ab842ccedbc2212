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
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from console_reader import ConsoleReader, expect_order, free_port  # noqa: E402
from start_texts import BANNER, EXITING, FILE_CHECK, IDLE, MISSING_FILES, PRESS_ENTER, RUNNING  # noqa: E402
from wcp_peer import Failed, dialogue, run_scenario, expect, expect_in, logged_in_once_listening, read_to_end, say  # noqa: E402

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
        self.wcp_port = free_port()
        values = {"WCPPasswd": PASSWORD, "DbVersion": "41000", "DNSServer": "127.0.53.1", "Bind": "127.0.0.1",
                  "SmtpRecvPort": str(free_port()), "NntpRecvPort": str(free_port()),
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


run_scenario(globals(), SCENARIO)
