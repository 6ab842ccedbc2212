# What `make run` does for a new user, from scripts/run-local on: a run
# directory of its own in /tmp, free ports, the DNS server a loopback test
# server on 127.0.53.N port 53 that answers over UDP only (never the system's
# nameserver), and, when the tests run as the machine's root, the script
# itself as the unprivileged user nobody, from a copy that user reaches
# wherever the checkout lies. Run by an ordinary user it runs as that user.
#
#   run_local_client.py RUN_LOCAL TOVEL DBF_ROWS_SCRIPT SCENARIO
#
# Exit status 0 when the scenario held, 77 when it cannot run here (no right
# to listen on port 53), otherwise 1 after the first difference.
import copy
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile

SUPPORT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support")
sys.path.insert(0, SUPPORT)
from console_reader import ConsoleReader, expect_order, free_port  # noqa: E402
from dns_zone import ZonePeer  # noqa: E402
import users  # noqa: E402
from start_texts import BANNER, EXITING, FILE_CHECK, IDLE, MISSING_FILES, PRESS_ENTER, RUNNING  # noqa: E402
from wcp_peer import Failed, dialogue, expect, expect_in, logged_in_once_listening, read_to_end, say  # noqa: E402

RUN_LOCAL, TOVEL, DBF_ROWS, SCENARIO = sys.argv[1:5]
TOVEL = os.path.abspath(TOVEL)
PASSWORD = "Given-Secret-59"
# One address per scenario: CTest runs the scenarios at once, and each binds port 53.
DNS_TEST_SERVER = {"given_password": "127.0.53.1", "generated_password": "127.0.53.2",
                   "partial_database": "127.0.53.3", "password_on_existing_database": "127.0.53.4",
                   "beside_a_running_server": "127.0.53.5"}[SCENARIO]
CREATING = "Creating all database tables"
SKIPPED = 77
BOUND = 120


class Skip(Exception):
    pass


def dns_test_server():
    """A DNS server that answers over UDP only, as many local resolvers do: the
    dns command's probe asks it a question."""
    if os.environ.get("TOVEL_SHARED_NETWORK"):
        raise Skip(f"a DNS test server on {DNS_TEST_SERVER} port 53 needs a network namespace of its own: "
                   "run as root or where user namespaces are allowed (scripts/in-netns)")
    try:
        return ZonePeer(DNS_TEST_SERVER, idle=600)
    except Failed as error:
        raise Skip(f"a DNS test server on {DNS_TEST_SERVER} port 53 needs root here ({error})")


class RunDirectory:
    def __init__(self):
        self.path = tempfile.mkdtemp(prefix="tovel_run_local_")
        # The root of a user namespace made for an ordinary user (scripts/in-netns)
        # is that user already, and has no other user to become.
        self.unprivileged = users.can_switch_users()
        if self.unprivileged:
            os.chown(self.path, 65534, 65534)
        self.ports = {"SMTP_PORT": free_port(), "NNTP_PORT": free_port(), "WCP_PORT": free_port()}

    @property
    def pid_file(self):
        return os.path.join(self.path, "tovel.pid")

    def remove(self):
        shutil.rmtree(self.path, ignore_errors=True)


class Run(ConsoleReader):
    """One run of run-local, standard error merged into its output."""

    def __init__(self, run_directory, password=None, words=(), stdin_closed=False):
        environment = {key: value for key, value in os.environ.items()
                       if key not in ("WCP_PASSWORD", "TOVEL_WCP_PASSWORD", "DNS_SERVER")}
        environment.update({key: str(value) for key, value in run_directory.ports.items()})
        environment.update(RUN_DIR=run_directory.path, DNS_SERVER=DNS_TEST_SERVER)
        if password is not None:
            environment["WCP_PASSWORD"] = password
        command = [RUN_LOCAL, TOVEL, *words]
        if run_directory.unprivileged:
            environment["LD_LIBRARY_PATH"] = reachable
            command = [os.path.join(SUPPORT, "unprivileged"), os.path.join(reachable, os.path.basename(RUN_LOCAL)),
                       os.path.join(reachable, os.path.basename(TOVEL)), *words]
        super().__init__(command, BOUND, environment=environment, stdin_closed=stdin_closed, merge_stderr=True)

    def finish(self):
        """The exit status and the whole output."""
        status, out, _ = super().finish()
        return status, out


def expect_set_up(out):
    """The port and DNS lines of every run, then the start lines, idle lines among them."""
    expect_order("set-up", out, ["Successfully updated SMTP port number", "Successfully updated NNTP port number",
                                 "Successfully updated WCP port number", f"Checking DNS server: {DNS_TEST_SERVER}",
                                 "Successfully updated DNS server information", "Starting: \r" + BANNER + "\n\n",
                                 RUNNING])
    for idle in IDLE:
        expect_order("idle line", out, [BANNER, idle])
        if out.count(idle) != 1:
            raise Failed(f"{idle!r} is there {out.count(idle)} times in\n{out}")


def expect_clean_stop(run_directory, status, out):
    expect("status", status, 0)
    expect_in("last line", out, EXITING + "\n")
    if "Assertion:" in out:
        raise Failed(f"assertion lines:\n{out}")
    if os.path.exists(run_directory.pid_file):
        raise Failed("the PID file was left behind")


def shut_down_over_wcp(run_directory, password):
    client = logged_in_once_listening(run_directory.ports["WCP_PORT"], password.encode())
    dialogue(client, b"$greeting = 'hello from ' . 'run-local'", b"")
    dialogue(client, b"run", b"")
    dialogue(client, b"run print $greeting", b"hello from run-local")
    say(client, b"shutdown")
    expect("shutdown", read_to_end(client), b"!! 250 Shutting down server, this may take a minute.\r\n")


def running_then_stopped(run_directory, password, login_password, stop):
    run = Run(run_directory, password)
    run.until(RUNNING)
    if stop == "wcp":
        shut_down_over_wcp(run_directory, login_password)
    else:
        logged_in_once_listening(run_directory.ports["WCP_PORT"], login_password.encode()).close()
        run.process.send_signal(stop)
    status, out = run.finish()
    expect_set_up(out)
    expect_clean_stop(run_directory, status, out)
    return out


def config_rows(run_directory):
    rows = subprocess.run(["/usr/bin/python3", DBF_ROWS, os.path.join(run_directory.path, "db", "config.dbf")],
                          capture_output=True, text=True, check=True)
    return rows.stdout


def scenario_given_password():
    run_directory = RunDirectory()
    first = running_then_stopped(run_directory, PASSWORD, PASSWORD, "wcp")
    expect_order("creation", first, [CREATING, "done", "Inserting default values.", "done.", BANNER])
    if PASSWORD in first:
        raise Failed(f"the given password was printed:\n{first}")
    # A second run creates nothing and prints no password; the same one works.
    for stop in (signal.SIGINT, signal.SIGTERM):
        later = running_then_stopped(run_directory, None, PASSWORD, stop)
        if CREATING in later or "assword" in later.split(BANNER)[0]:
            raise Failed(f"a later run created or printed a password:\n{later}")
    rows = config_rows(run_directory)
    if PASSWORD in rows:
        raise Failed("the config table holds the password in clear")
    run_directory.remove()


def generated_password(out):
    """Every generated WCP password the creation showed."""
    return re.findall(r"the generated WCP password is: (\S+)$", out, re.MULTILINE)


def scenario_generated_password():
    run_directory = RunDirectory()
    run = Run(run_directory)
    run.until(RUNNING)
    found = generated_password("\n".join(run.seen))
    if len(found) != 1:
        raise Failed(f"no single generated password line: {found!r}\n" + "\n".join(run.seen))
    password = found[0]
    shut_down_over_wcp(run_directory, password)
    status, out = run.finish()
    expect_set_up(out)
    expect_clean_stop(run_directory, status, out)
    if out.count(password) != 1:
        raise Failed(f"the generated password is printed {out.count(password)} times:\n{out}")
    rows = config_rows(run_directory)
    expect_in("stored form", rows, "VALUE=pbkdf2-sha256$")
    if password in rows:
        raise Failed("the config table holds the generated password in clear")
    later = running_then_stopped(run_directory, None, password, signal.SIGTERM)
    if password in later:
        raise Failed(f"a later run printed the password:\n{later}")
    run_directory.remove()


def scenario_partial_database():
    run_directory = RunDirectory()
    running_then_stopped(run_directory, PASSWORD, PASSWORD, signal.SIGTERM)
    # Words given to run-local take the place of start (make run ARGS=...).
    status, out = Run(run_directory, words=("version",)).finish()
    expect("version status", status, 0)
    expect_in("version", out, BANNER + " - ")
    if "Starting: " in out or CREATING in out:
        raise Failed(f"run-local started or created for other words:\n{out}")
    os.remove(os.path.join(run_directory.path, "db", "members.dbf"))
    run = Run(run_directory, PASSWORD, stdin_closed=True)
    status, out = run.finish()
    expect("status", status, 1)
    if CREATING in out:
        raise Failed(f"a partial database was created over:\n{out}")
    expect_order("file check", out, [MISSING_FILES, "members.dbf", FILE_CHECK, "\n" + PRESS_ENTER + "\n", EXITING])
    if not os.path.exists(os.path.join(run_directory.path, "db", "config.dbf")):
        raise Failed("the other tables are gone")
    run_directory.remove()


def scenario_password_on_existing_database():
    """WCP_PASSWORD seeds a new database only: on one that exists the run says
    so, names the way to change it, and the password stays."""
    run_directory = RunDirectory()
    first = running_then_stopped(run_directory, PASSWORD, PASSWORD, signal.SIGTERM)
    if IGNORED in first:
        raise Failed(f"the creating run says the password is not used:\n{first}")
    other = "Other-Secret-77"
    status, out = Run(run_directory, other, words=("version",)).finish()
    expect("version status", status, 0)
    expect_order("notice", out, [f"run-local: {IGNORED} the database in {run_directory.path}/db exists and keeps "
                                 "its WCP password", 'To change it: make run ARGS="wcppass <password>"',
                                 BANNER + " - "])
    if other in out:
        raise Failed(f"the password given was printed:\n{out}")
    # Without WCP_PASSWORD nothing is said, and the first password still logs in.
    later = running_then_stopped(run_directory, None, PASSWORD, "wcp")
    if IGNORED in later:
        raise Failed(f"a run without WCP_PASSWORD says it is not used:\n{later}")
    run_directory.remove()


IGNORED = "WCP_PASSWORD is not used:"


def scenario_beside_a_running_server():
    """A second run beside a running server, with other ports, stops before it
    changes anything: no setting is written, no DNS server probed, the
    program in the run directory is not replaced, and the server goes on."""
    run_directory = RunDirectory()
    run = Run(run_directory, PASSWORD)
    run.until(RUNNING)
    rows = config_rows(run_directory)
    program = os.stat(os.path.join(run_directory.path, "tovel"))
    with open(run_directory.pid_file) as pid_file:
        pid = pid_file.read().strip()
    second = copy.copy(run_directory)
    second.ports = {key: free_port() for key in run_directory.ports}
    for words in ((), ("smtpport", "2626")):
        status, out = Run(second, words=words).finish()
        expect("second run's status", status, 1)
        expect("second run", out, "run-local: The server is already running on this database "
                                  f"(PID {pid}): a second one cannot start.\n")
        expect("config rows", config_rows(run_directory), rows)
        now = os.stat(os.path.join(run_directory.path, "tovel"))
        expect("program", (now.st_ino, now.st_mtime_ns), (program.st_ino, program.st_mtime_ns))
    shut_down_over_wcp(run_directory, PASSWORD)
    status, out = run.finish()
    expect_set_up(out)
    expect_clean_stop(run_directory, status, out)
    run_directory.remove()


def reachable_copy():
    """Where the user nobody runs run-local from: a copy of the script and of
    the binary with the build's libraries, in a directory that every user
    reaches, for a checkout in a private directory reaches nobody."""
    made = subprocess.run([os.path.join(SUPPORT, "reachable-copy"), RUN_LOCAL, TOVEL],
                          capture_output=True, text=True)
    if made.returncode != 0:
        raise Failed(f"no copy for the user nobody: {made.stderr}")
    return made.stdout.strip()


reachable = None
try:
    dns_server = dns_test_server()
    if users.can_switch_users():
        reachable = reachable_copy()
    globals()["scenario_" + SCENARIO]()
except Skip as reason:
    print(f"skipped: {reason}")
    sys.exit(SKIPPED)
except Failed as failure:
    print(failure)
    sys.exit(1)
finally:
    if reachable:
        shutil.rmtree(reachable, ignore_errors=True)
