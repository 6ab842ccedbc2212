# Dialogues with the connection receiver and its WCP sessions, byte for byte,
# over loopback. Each scenario starts the receiver driver in a database of its
# own, talks to it as a client would and checks what the driver printed.
#
#   wcp_client.py DRIVER DBF_ROWS_SCRIPT SCENARIO
#
# Exit status 0 when the scenario held; otherwise the first difference is
# printed and the status is 1.
import os
import queue
import select
import shutil
import socket
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import wcp_peer  # noqa: E402
from console_reader import ConsoleReader, expect_order  # noqa: E402
from dns_zone import ZonePeer  # noqa: E402
from session_limit import ends_at_the_limit, half_close  # noqa: E402
from wcp_peer import (PROMPT, Failed, run_scenario, connect, dialogue, expect, expect_in, read_exactly,  # noqa: E402
                      read_to_end, read_until, say)

DRIVER, DBF_ROWS, SCENARIO = sys.argv[1], sys.argv[2], sys.argv[3]
PASSWORD = "wcp-secret-7"
HELP = (b"!! 250 Help\r\nThe following commands are available:\r\n"
        b"  shutdown        Shut down and exit this Tovel server\r\n"
        b"  exit            Terminate this connection\r\n"
        b"  run             Execute the current program\r\n"
        b"  run <command>   Immediately execute <command>\r\n"
        b"  list            Display the current program\r\n"
        b"  nlist           Display the current program with line numbers\r\n"
        b"  clear           Erase the contents of the current program\r\n"
        b"  erase           Clear all variables\r\n\r\n")


def help_words():
    """The console words the help text names, each as the session must take it."""
    words = []
    for line in HELP.decode().split("\r\n")[2:]:
        if line.startswith("  "):
            words += [word.strip() for word in line[2:18].split(",") if "<" not in word]
    return words


def network_objects_left(err):
    """The shutdown's assertions that a socket or session outlived it."""
    return [line for line in err.splitlines()
            if line.startswith("Assertion") and ("nb_socket" in line or "Tcp_Connection_Receiver" in line)]


class Driver(ConsoleReader):
    def __init__(self, *settings, ready=True):
        self.directory = tempfile.mkdtemp(prefix="tovel_wcp_")
        super().__init__([DRIVER, self.directory, *settings], 60, stdin=subprocess.PIPE)
        self.listeners = []
        if ready:
            self.read_listeners()

    def until_line_holding(self, text):
        """Reads on to the first line that holds text (a trace line carries its source after it)."""
        deadline = time.monotonic() + self.bound
        while not any(text in line for line in self.seen):
            if time.monotonic() > deadline:
                raise Failed(f"no line holding {text!r}; seen {self.seen!r}")
            try:
                line = self.lines.get(timeout=0.1)
            except queue.Empty:
                continue
            if line is None:
                raise self.ended_early(text)
            self.seen.append(line)

    def read_listeners(self):
        for line in self.until("ready"):
            words = line.split()
            if words and words[0] == "listener":
                self.listeners.append((words[1], words[2], int(words[3])))

    def port(self, service, address="127.0.0.1"):
        for listener in self.listeners:
            if listener[0] == service and listener[1] == address:
                return listener[2]
        raise Failed(f"no {service} listener on {address}: {self.listeners}")

    def command(self, word):
        """The driver's lines up to its confirmation of the command."""
        self.process.stdin.write(word.encode() + b"\n")
        self.process.stdin.flush()
        if word != "stop":
            return self.until("ok " + word)
        return []

    def until_no_sessions(self):
        """Waits until the receiver counts no session: each thread that
        served one has given its connection up and looks for the next."""
        deadline = time.monotonic() + 30
        while True:
            lines = self.command("sessions")
            count = next(int(line.split()[1]) for line in reversed(lines) if line.startswith("sessions "))
            if count == 0:
                return
            if time.monotonic() > deadline:
                raise Failed(f"{count} sessions still counted after their clients saw the end, wanted 0")
            time.sleep(0.02)

    def finish(self):
        """Stops the driver; its whole standard output and error."""
        if self.process.poll() is None:
            try:
                self.process.stdin.write(b"stop\n")
                self.process.stdin.close()
            except BrokenPipeError:
                pass
        return super().finish()

    def remove(self):
        shutil.rmtree(self.directory, ignore_errors=True)


def login(client, name=b"WCP", password=PASSWORD.encode()):
    wcp_peer.login(client, name, password)


def logged_in(port, source=None):
    return wcp_peer.logged_in(port, PASSWORD.encode(), source)


def settings(*more):
    return (f"WCPPasswd={PASSWORD}", "NntpRecvPort=0", "SmtpRecvPort=0", "WcpRecvPort=0", *more)


def config_rows(driver):
    rows = subprocess.run(["/usr/bin/python3", DBF_ROWS, os.path.join(driver.directory, "config.dbf")],
                          capture_output=True, text=True, check=True)
    return rows.stdout


def scenario_logins():
    driver = Driver(*settings("trace"))
    port = driver.port("wcp")
    for name, password in [(b"wcp", PASSWORD.encode()), (b"WCP", b"Wcp-secret-7"), (b"WCP", b""),
                           (b"WCP ", PASSWORD.encode())]:
        client = connect(port)
        login(client, name, password)
        expect(f"login {name!r}/{password!r}", read_to_end(client), b"!! 500 connection terminated\r\n")
    client = logged_in(port)
    say(client, b"exit")
    expect("exit", read_to_end(client), b"!! 250 Closing connection\r\n")
    status, out, err = driver.finish()
    expect("status", status, 0)
    expect_in("trace of the refused login", out, "User entered: 'wcp'")
    for text in (PASSWORD, "Wcp-secret-7"):
        if text in out or text in err:
            raise Failed(f"the password {text!r} was traced")
    rows = config_rows(driver)
    if PASSWORD in rows or "WCPPasswd" not in rows:
        raise Failed(f"config row holds the password or lacks it:\n{rows}")
    expect_in("stored form", rows, "VALUE=pbkdf2-sha256$")
    driver.remove()


def scenario_no_password_row():
    driver = Driver("NntpRecvPort=0", "SmtpRecvPort=0", "WcpRecvPort=0")
    for password in (b"", b"anything"):
        client = connect(driver.port("wcp"))
        login(client, b"WCP", password)
        expect("login without WCPPasswd", read_to_end(client), b"!! 500 connection terminated\r\n")
    expect("status", driver.finish()[0], 0)
    driver.remove()


def scenario_hosts():
    driver = Driver(*settings())
    port = driver.port("wcp")
    outsider = connect(port, "127.0.0.9")
    expect("outsider", read_to_end(outsider), b"!! 501 unauthorized connection attempt from 127.0.0.9\r\n")
    client = logged_in(port)
    dialogue(client, b"$h{'Key'} = 'WCPHosts'", b"")
    dialogue(client, b'$h{\'Value\'} = "127.0.0.9\\n\\nno-such-host.invalid\\n"', b"")
    dialogue(client, b"$r = &ConfigUpdate(%h)", b"")
    dialogue(client, b"$r = &ConfigReload()", b"")
    dialogue(client, b"run", b"")
    dialogue(client, b"run print $err", b"")
    insider = connect(port, "127.0.0.9")
    expect("listed host", read_exactly(insider, 8), b"name " + PROMPT)
    insider.close()
    expect("status", driver.finish()[0], 0)
    driver.remove()


def scenario_session_limit():
    driver = Driver(*settings())
    port = driver.port("wcp")
    sessions = []
    for _ in range(100):
        client = connect(port)
        expect("prompt", read_exactly(client, 8), b"name " + PROMPT)
        sessions.append(client)
    refused = connect(port)
    expect("101st", read_to_end(refused),
           b"!! 501 too many current WCP connections (101), please try back later.\r\n")
    sessions.pop().close()
    deadline = time.monotonic() + 30
    while True:
        client = connect(port)
        first = read_exactly(client, 8)
        if first == b"name " + PROMPT:
            break
        if time.monotonic() > deadline:
            raise Failed(f"no session after one ended: {first!r}")
        time.sleep(0.1)
    sessions.append(client)
    for client in sessions:
        client.close()
    status, _, err = driver.finish()
    expect("status", status, 0)
    expect_in("notification", err, "more than 101 incoming WCP connections requested")
    driver.remove()


def scenario_ends_at_the_limit():
    """Every way a session ends gives its place back before the client sees
    the end, and once: a client that connects again at once is served."""
    driver = Driver(*settings())
    port = driver.port("wcp")

    def open_session():
        client = connect(port)
        expect("prompt", read_exactly(client, 8), b"name " + PROMPT)
        return client

    def exit_word(client):
        say(client, b"WCP")
        expect("password prompt", read_exactly(client, 12), b"password " + PROMPT)
        say(client, PASSWORD.encode())
        expect("login", read_exactly(client, 5), b"\r\n" + PROMPT)
        say(client, b"exit")
        return b"!! 250 Closing connection\r\n"

    def wrong_password(client):
        say(client, b"WCP")
        expect("password prompt", read_exactly(client, 12), b"password " + PROMPT)
        say(client, b"wrong")
        return b"!! 500 connection terminated\r\n"

    def long_line(client):
        client.sendall(b"c" * 70000)
        return b"!! 500 Line too long\r\n"

    endings = [("exit", exit_word), ("a wrong password", wrong_password), ("a line too long", long_line),
               ("the client closing", half_close)]
    try:
        ends_at_the_limit(100, open_session, lambda: connect(port), endings,
                          b"!! 501 too many current WCP connections (101), please try back later.\r\n")
    finally:
        status, _, err = driver.finish()
        driver.remove()
    expect("status", status, 0)
    if network_objects_left(err):
        raise Failed(f"assertions at shutdown:\n{err}")


def scenario_last_reply_after_leaving_the_count():
    """A session leaves its service's count before it writes its last reply
    (or, ending without one, before its connection is closed): while the
    driver holds the locks of the counts, neither reaches the client; once
    they are free, both come. An SMTP session leaves its client's count
    before that reply too: holding that lock alone holds the reply back."""
    driver = Driver(*settings("BannedFrom=spam@b.example"))

    def greeted(service, greeting):
        def open_session():
            client = connect(driver.port(service))
            expect(f"{service} greeting", read_until(client, b"\r\n")[:4], greeting)
            return client
        return open_session

    def at_the_name_prompt():
        client = connect(driver.port("wcp"))
        expect("name prompt", read_exactly(client, 8), b"name " + PROMPT)
        return client

    def at_the_password_prompt():
        client = at_the_name_prompt()
        say(client, b"WCP")
        expect("password prompt", read_exactly(client, 12), b"password " + PROMPT)
        return client

    smtp, nntp = greeted("smtp", b"220 "), greeted("nntp", b"200 ")
    cases = [
        ("SMTP QUIT", smtp, b"QUIT\r\n", b"221 localhost closing connection\r\n"),
        ("SMTP banned sender", smtp, b"MAIL FROM:<spam@b.example>\r\n", b"552 <spam@b.example>... not allowed\r\n"),
        ("SMTP line too long", smtp, b"x" * 65636, b"500 Line too long\r\n"),
        ("SMTP client closing", smtp, None, b""),
        ("NNTP QUIT", nntp, b"QUIT\r\n", b"205 closing connection - goodbye!\r\n"),
        ("NNTP line too long", nntp, b"x" * 65636, b"500 Line too long\r\n"),
        ("NNTP reader closing", nntp, None, b""),
        ("WCP exit", lambda: logged_in(driver.port("wcp")), b"exit\r\n", b"!! 250 Closing connection\r\n"),
        ("WCP wrong password", at_the_password_prompt, b"wrong\r\n", b"!! 500 connection terminated\r\n"),
        ("WCP line too long", at_the_name_prompt, b"c" * 70000, b"!! 500 Line too long\r\n"),
        ("WCP client closing", at_the_name_prompt, None, b""),
    ]
    holds = {"SMTP": ("hold-counts", "hold-client-counts")}
    for name, open_session, text, last in cases:
        for hold in holds.get(name.split()[0], ("hold-counts",)):
            client = open_session()
            driver.command(hold)
            try:
                if text is None:
                    client.shutdown(socket.SHUT_WR)
                else:
                    client.sendall(text)
                # A session that wrote first would be seen here at once; one
                # that leaves the count first cannot write before the locks
                # are free.
                ready, _, _ = select.select([client], [], [], 0.3)
                if ready:
                    raise Failed(f"{name}, {hold}: {client.recv(200)!r} reached the client while the session "
                                 "was counted")
            finally:
                driver.command("release-counts")
            expect(f"{name}, {hold}", read_to_end(client), last)
            client.close()
    status, _, err = driver.finish()
    expect("status", status, 0)
    if network_objects_left(err):
        raise Failed(f"assertions at shutdown:\n{err}")
    driver.remove()


def scenario_words():
    driver = Driver(*settings())
    client = logged_in(driver.port("wcp"))
    dialogue(client, b"help", HELP)
    dialogue(client, b"?", HELP)
    # Every word that help names is a console word, and so are the four it
    # leaves out: none of them lands in the program buffer (the ones that end
    # the session are not tried here).
    named = help_words()
    expect("help names", sorted(named), sorted(["shutdown", "exit", "run", "list", "nlist", "clear", "erase"]))
    for word in named + ["help", "?", "debug", "resetdb"]:
        if word in ("shutdown", "exit"):
            continue
        say(client, word.encode())
        read_until(client, PROMPT)
    dialogue(client, b"list", b"!! 250 Current program is:\r\n---\r\n---\r\n")
    for line in (b"help ", b"RUN", b"runx"):
        dialogue(client, line, b"")
    dialogue(client, b"list", b"!! 250 Current program is:\r\n---\r\nhelp \r\nRUN\r\nrunx\r\n---\r\n")
    dialogue(client, b"nlist", b"!! 250 Current program is:\r\n---1. help \r\n2. RUN\r\n3. runx\r\n---\r\n")
    dialogue(client, b"clear", b"!! 250 Erased current program\r\n")
    dialogue(client, b"nlist", b"!! 250 Current program is:\r\n------\r\n")
    dialogue(client, b"list", b"!! 250 Current program is:\r\n---\r\n---\r\n")
    # Variables live from run to run until erase; the buffer stays after run.
    dialogue(client, b"$n = $n . 'x'", b"")
    dialogue(client, b"", b"")
    dialogue(client, b"run", b"")
    dialogue(client, b"run", b"")
    dialogue(client, b"run print $n", b"xx")
    dialogue(client, b"list", b"!! 250 Current program is:\r\n---\r\n$n = $n . 'x'\r\n---\r\n")
    dialogue(client, b"run ", b"")
    dialogue(client, b"erase", b"!! 250 Cleared all variables\r\n")
    dialogue(client, b"run print '[' . $n . ']'", b"[]")
    say(client, b"debug")
    report = read_until(client, PROMPT)
    expect_in("debug", report.decode(), "Open TCP Receiving sockets: 1\nTotal Incoming tcp threads: 1\n")
    expect_in("debug", report.decode(), "Total Incoming wcp threads: 1\n")
    expect("debug ends", report[-5:], b"\r\n" + PROMPT)
    dialogue(client, b"a" * 65536, b"")
    say(client, b"exit")
    expect("exit", read_to_end(client), b"!! 250 Closing connection\r\n")
    expect("status", driver.finish()[0], 0)
    driver.remove()


def scenario_long_line():
    driver = Driver(*settings())
    client = logged_in(driver.port("wcp"))
    say(client, b"b" * 65537)
    expect("overlong line", read_to_end(client), b"!! 500 Line too long\r\n")
    client = connect(driver.port("wcp"))
    expect("prompt", read_exactly(client, 8), b"name " + PROMPT)
    client.sendall(b"c" * 70000)
    expect("overlong name", read_to_end(client), b"!! 500 Line too long\r\n")
    expect("status", driver.finish()[0], 0)
    driver.remove()


def scenario_silent_login():
    driver = Driver(*settings("login-seconds=2"))
    client = connect(driver.port("wcp"))
    expect("prompt", read_exactly(client, 8), b"name " + PROMPT)
    started = time.monotonic()
    expect("silence waited out", read_to_end(client), b"")
    # Two rounds of a second from before the prompt left; a busy machine only
    # makes the end later (and the read itself gives up after 30 s).
    waited = time.monotonic() - started
    if waited < 1.5:
        raise Failed(f"the silent login ended after {waited:.2f} s, wanted the limit of 2 s")
    expect("status", driver.finish()[0], 0)
    driver.remove()


def scenario_shutdown():
    driver = Driver(*settings())
    client = logged_in(driver.port("wcp"))
    say(client, b"shutdown")
    expect("shutdown", read_to_end(client), b"!! 250 Shutting down server, this may take a minute.\r\n")
    driver.until("stopped")
    status, out, err = driver.finish()
    expect("status", status, 0)
    expect_in("console", out, "Shutting down as requested by web interface.\n")
    if network_objects_left(err):
        raise Failed(f"assertions at shutdown:\n{err}")
    driver.remove()


def scenario_resetdb():
    driver = Driver(*settings())
    client = logged_in(driver.port("wcp"))
    driver.command("open")
    dialogue(client, b"resetdb", b"!! 500 Database not reset: 1 tables are open\r\n")
    driver.command("close")
    dialogue(client, b"resetdb", b"")
    dialogue(client, b"run print 'after'", b"after")
    expect("status", driver.finish()[0], 0)
    driver.remove()


def scenario_servers_off():
    driver = Driver(*settings("nowcp", "nosmtpserver", "nonntpserver"))
    status, out, err = driver.finish()
    expect("status", status, 0)
    expect("output", out, "TCP/IP connection receiving has finished.\nready\nstopped\n")
    driver.remove()


def held_port():
    holder = socket.socket()
    holder.bind(("127.0.0.1", 0))
    holder.listen(1)
    return holder, holder.getsockname()[1]


def scenario_held_smtp_port():
    # Held for longer than the receiver tries: it opens nothing, says why
    # and asks for the shutdown; the NNTP listener it had made is closed.
    holder, held = held_port()
    driver = Driver(f"WCPPasswd={PASSWORD}", "NntpRecvPort=0", f"SmtpRecvPort={held}", "WcpRecvPort=0",
                    "listen-retry-ms=300")
    expect("listeners", driver.listeners, [])
    status, out, err = driver.finish()
    holder.close()
    expect("status", status, 0)
    expect_in("stopped", out, "\nstopped\n")
    if "is now running" in out:
        raise Failed(f"running line without listeners:\n{out}")
    expect_in("error", out, f"Error: unable to listen to: TCP/IP address: 127.0.0.1, port number: {held}\n"
                            "This is most likely caused by another SMTP server running on this\nmachine.\n")
    expect_in("guide", out, "instructions here:\nhttps://tovel.example/coexistence\n")
    expect_in("refusal", out, f"Tovel Pendrake cannot start: unable to listen to TCP/IP address: 127.0.0.1, "
                              f"port number: {held} (Address already in use).\n")
    expect_in("system error", err, "Address already in use\n")
    if network_objects_left(err):
        raise Failed(f"assertions at shutdown:\n{err}")
    driver.remove()
    # Given back while the receiver still tries: every listener opens, the
    # running line follows them and nothing is reported.
    holder, held = held_port()
    driver = Driver(f"WCPPasswd={PASSWORD}", "NntpRecvPort=0", f"SmtpRecvPort={held}", "WcpRecvPort=0",
                    "listen-retry-ms=60000", "trace", ready=False)
    driver.until_line_holding(f"Trying again to listen to: TCP/IP address: 127.0.0.1, port number: {held} (Address already in use)")
    holder.close()
    driver.read_listeners()
    expect("listeners", [(service, port == held) for service, _, port in driver.listeners],
           [("nntp", False), ("smtp", True), ("wcp", False)])
    client = socket.create_connection(("127.0.0.1", held), timeout=30)
    expect("smtp greeting", read_until(client, b"\r\n")[:4], b"220 ")
    client.close()
    logged_in(driver.port("wcp")).close()
    status, out, err = driver.finish()
    expect("status", status, 0)
    expect_order("running after the retry", out, ["Trying again to listen to:", "is now running"])
    for text in ("Error: unable to listen", "cannot start"):
        if text in out:
            raise Failed(f"{text!r} after the port came free:\n{out}")
    driver.remove()


def scenario_two_bind_addresses():
    # The NNTP greeting names the address the client reached by its reverse name.
    dns = ZonePeer("127.0.53.77", "2.0.0.127.in-addr.arpa PTR two.example\n")
    driver = Driver(*settings("Bind=127.0.0.2\n127.0.0.3", "DNSServer=127.0.53.77", "HeloText=lists.example"))
    expect("listeners", [(service, address) for service, address, _ in driver.listeners],
           [("nntp", "127.0.0.2"), ("smtp", "127.0.0.2"), ("wcp", "127.0.0.2"),
            ("nntp", "127.0.0.3"), ("smtp", "127.0.0.3"), ("wcp", "127.0.0.3")])
    for service, address, port in driver.listeners:
        client = socket.create_connection((address, port), timeout=30)
        if service == "smtp":
            # The SMTP greeting names the local address by its reverse name too.
            name = b"two.example" if address == "127.0.0.2" else b""
            expect("smtp", read_until(client, b"\r\n"), b"220 " + name + b" ESMTP Tovel service ready\r\n")
            client.sendall(b"QUIT\r\n")
            expect("smtp quit", read_to_end(client), b"221 " + name + b" closing connection\r\n")
        elif service == "nntp":
            client.sendall(b"QUIT\r\n")
            reply = read_to_end(client)
            name = b"two.example" if address == "127.0.0.2" else b""
            if not (reply.startswith(b"200 " + name + b" ") and reply.endswith(
                    b" NNTP Service ready (posting ok).\r\n205 closing connection - goodbye!\r\n")):
                raise Failed(f"nntp on {address}: {reply!r}")
        else:
            source = client.getsockname()[0]
            wanted = (b"name " + PROMPT if source == "127.0.0.1"
                      else f"!! 501 unauthorized connection attempt from {source}\r\n".encode())
            expect("wcp", read_exactly(client, len(wanted)), wanted)
    expect("status", driver.finish()[0], 0)
    driver.remove()
    dns.stop()


def scenario_drain():
    driver = Driver(*settings("wcp-trace"))
    port = driver.port("wcp")
    driver.command("hold")
    sessions = [logged_in(port) for _ in range(3)]
    for client in sessions:
        say(client, b"resetdb")
    # The stop comes once every session has taken its line (the trace echoes
    # it) and waits for the held database: a line still unread at the stop
    # would be answered as the end of the session instead.
    for _ in sessions:
        driver.until("WCP <-- resetdb")
    driver.command("stop")
    driver.until("Waiting 5 seconds for 3 TCP/IP session(s) to finish.")
    driver.until("TCP/IP connection receiving has finished.")
    driver.command("release")
    for client in sessions:
        expect("session after the drain", read_to_end(client), PROMPT)
    driver.until("stopped")
    status, _, err = driver.finish()
    expect("status", status, 0)
    if network_objects_left(err):
        raise Failed(f"assertions at shutdown:\n{err}")
    driver.remove()


def scenario_reused_threads():
    # Sessions one after another are served by the threads of the sessions
    # before them; a thread between two sessions is in no count or statistic,
    # and one left without a session for a while ends.
    driver = Driver(*settings("thread-idle-ms=1500"))
    tasks = os.path.join("/proc", str(driver.process.pid), "task")
    before = len(os.listdir(tasks))
    client = socket.create_connection(("127.0.0.1", driver.port("smtp")), timeout=30)
    expect("smtp greeting", read_until(client, b"\r\n")[:4], b"220 ")
    client.sendall(b"QUIT\r\n")
    read_to_end(client)
    threads_seen = set()
    for _ in range(20):
        client = logged_in(driver.port("wcp"))
        threads_seen |= set(os.listdir(tasks))
        say(client, b"exit")
        expect("exit", read_to_end(client), b"!! 250 Closing connection\r\n")
        client.close()
        # The client sees the end before the thread has given its connection
        # up; a connection that came sooner would find no thread waiting.
        driver.until_no_sessions()
    if len(threads_seen) > before + 10:
        raise Failed(f"{len(threads_seen) - before} threads served 20 WCP sessions one after another, "
                     "wanted at most 10")
    client = logged_in(driver.port("wcp"))
    threads = ("Currently running threads:\nRespond to an incoming WCP TCP/IP connection = 1\n"
               "TCP/IP connection receiving = 1\nTotal: 2\n===\n")
    sessions = ("Open TCP Receiving sockets: 1\nTotal Incoming tcp threads: 1\n"
                "Total Incoming nntp threads: 0\nTotal Incoming smtp session threads: 0\n"
                "Total Incoming wcp threads: 1\n")
    # The last session before this one may still be uncounting itself on a
    # busy machine: the report is asked again until it settles.
    deadline = time.monotonic() + 5
    while True:
        say(client, b"run print &StatsAll()")
        report = read_until(client, PROMPT).decode()
        if (threads in report and sessions in report) or time.monotonic() > deadline:
            break
        time.sleep(0.05)
    expect_in("threads", report, threads)
    expect_in("sessions", report, sessions)
    say(client, b"exit")
    read_to_end(client)
    deadline = time.monotonic() + 30
    while len(os.listdir(tasks)) > before:
        if time.monotonic() > deadline:
            raise Failed(f"{len(os.listdir(tasks)) - before} threads left waiting after their sessions")
        time.sleep(0.1)
    status, _, err = driver.finish()
    expect("status", status, 0)
    if network_objects_left(err):
        raise Failed(f"assertions at shutdown:\n{err}")
    driver.remove()


def scenario_burst_threads_kept():
    # A group sync answers a batch of sessions together and their clients
    # come back together: every thread of such a wave waits for the next
    # connection, so a second wave of the same size is served by them and
    # no new thread is made for it.
    wave = 150
    driver = Driver(*settings())
    tasks = os.path.join("/proc", str(driver.process.pid), "task")

    def one_wave():
        clients = [socket.create_connection(("127.0.0.1", driver.port("smtp")), timeout=30) for _ in range(wave)]
        for client in clients:
            expect("smtp greeting", read_until(client, b"\r\n")[:4], b"220 ")
        seen = set(os.listdir(tasks))
        for client in clients:
            client.sendall(b"QUIT\r\n")
        for client in clients:
            read_to_end(client)
            client.close()
        return seen

    first = one_wave()
    # The threads of the first wave wait for the next connection once the
    # server counts no session (the count of its SMTP sessions comes down
    # sooner, before a thread has closed its connection); the second wave
    # comes after that.
    driver.until_no_sessions()
    second = one_wave()
    made = second - first
    # One thread of slack: a thread that has just given its connection up may
    # not be waiting yet.
    if len(made) > 1:
        raise Failed(f"{len(made)} new threads served a second wave of {wave} sessions, wanted at most 1")
    status, _, err = driver.finish()
    expect("status", status, 0)
    if network_objects_left(err):
        raise Failed(f"assertions at shutdown:\n{err}")
    driver.remove()


def scenario_worker_start_fails():
    driver = Driver(*settings("no-worker-threads"))
    client = connect(driver.port("wcp"))
    expect("connection of a worker that never ran", read_to_end(client), b"")
    status, out, err = driver.finish()
    expect("status", status, 0)
    expect_in("report", err, "Tovel unknown exception in '\"DoTcpRecv2\"'")
    if network_objects_left(err):
        raise Failed(f"counts left behind:\n{err}")
    driver.remove()


run_scenario(globals(), SCENARIO)
