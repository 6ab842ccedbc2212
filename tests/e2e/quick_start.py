# The README's quick start, run as a reader would paste it: its fenced
# commands are read from the README itself, so the page cannot drift from
# what the server does.
#
# The "## Quick start" section alternates ```sh blocks (commands) and
# ```text blocks (what they print). A block that runs `make run ARGS=...`
# runs tovel with those words to its end; the one that runs `make run` alone
# is the server's start, in the background. Both run as `make run NOBUILD=1`
# over the test build and a fresh run directory, with a DNS server on loopback that
# sends the member's domain (example.net) to an SMTP sink. Every other block
# runs in bash at the top of the checkout, the exports of the blocks before it
# in force, and its output must be the text block that follows it; a text
# line "..." stands for any number of lines. A block that prints otherwise is
# run again for a while only when it reads (the archive is filled a moment
# after the posting is taken). At the end the server must have stopped with
# status 0 and the member's copy must have reached the sink.
#
#   quick_start.py SCENARIO
import os
import re
import shlex
import subprocess
import sys
import shutil
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import (BINARY_DIR, DNS_ADDRESS, MAKE_BOUND, RUNNING, SOURCE_DIR, STOP_BOUND, Sinks,  # noqa: E402
                     console_text, main, own_network, wait_until)
from dns_zone import ZonePeer  # noqa: E402
from wcp_peer import Failed, expect_in  # noqa: E402

README = os.path.join(SOURCE_DIR, "README.md")
# The member's domain of the quick start, and the sink its exchanger is.
ZONE = ("example.net MX 10 mx.example.net\n"
        "mx.example.net A 127.0.0.2\n")
SINK = "127.0.0.2"
STEP_BOUND = 120
# Blocks that only read: run again while their output is not yet the README's.
READS = ("/dev/tcp/", "&OutMail")


def quick_start_blocks(text):
    """[(commands, expected output lines or None)] of the README's quick start."""
    section = re.search(r"^## Quick start\n(.*?)^## ", text, re.M | re.S)
    if section is None:
        raise Failed("README.md has no '## Quick start' section")
    blocks = re.findall(r"^```(sh|text)\n(.*?)^```\n", section.group(1), re.M | re.S)
    steps = []
    for kind, body in blocks:
        if kind == "sh":
            steps.append([body, None])
        elif steps and steps[-1][1] is None:
            steps[-1][1] = body.splitlines()
        else:
            raise Failed(f"a text block without its commands in the quick start:\n{body}")
    if not steps:
        raise Failed("the quick start has no commands")
    return steps


def matches(expected, got):
    """Whether the lines got are the lines expected, "..." standing for any run
    of lines and "..." within a line for any text; spaces at either end of a
    line do not count (the server's console centres some lines)."""
    if not expected:
        return not got
    if expected[0] == "...":
        return any(matches(expected[1:], got[k:]) for k in range(len(got) + 1))
    return bool(got) and line_matches(expected[0], got[0]) and matches(expected[1:], got[1:])


def line_matches(expected, got):
    """One line; "..." inside a line stands for any text (a host name)."""
    pattern = ".*".join(re.escape(part) for part in expected.strip().split("..."))
    return re.fullmatch(pattern, got.strip()) is not None


class QuickStart:
    def __init__(self, steps):
        self.steps = steps
        self.directory = tempfile.mkdtemp(prefix="tovel_quick_start_")
        self.console_path = os.path.join(self.directory, "console.log")
        self.exports = []
        self.server = None
        self.dns = None
        self.sinks = None

    def console(self):
        return console_text(self.console_path)

    def _make(self, commands):
        """The environment and command of a block's `make run`, over the test
        build and the scenario's run directory, the block's NAME=value words and
        ARGS kept; the ports are make's defaults."""
        words = shlex.split(commands.replace("\\\n", " "))
        at = words.index("make")
        if words[at + 1:at + 2] != ["run"]:
            raise Failed(f"a block runs make without `run`: {commands!r}")
        environment = {key: value for key, value in os.environ.items()
                       if key not in ("WCP_PASSWORD", "TOVEL_WCP_PASSWORD", "MAKEFLAGS", "MFLAGS", "SMTP_PORT",
                                      "NNTP_PORT", "WCP_PORT")}
        environment.update(dict(word.split("=", 1) for word in words[:at]),
                           RUN_DIR=os.path.join(self.directory, "run"), DNS_SERVER=DNS_ADDRESS)
        command = ["make", "--no-print-directory", "-C", SOURCE_DIR, f"REL={os.path.abspath(BINARY_DIR)}",
                   "NOBUILD=1", *words[at + 1:]]
        return environment, command

    def administer(self, commands, expected):
        """A `make run ARGS=...` block: tovel runs those words and ends."""
        environment, command = self._make(commands)
        try:
            done = subprocess.run(command, env=environment, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                  stderr=subprocess.STDOUT, timeout=MAKE_BOUND)
        except subprocess.TimeoutExpired:
            raise Failed(f"{commands!r} did not end within {MAKE_BOUND} s")
        out = done.stdout.decode("latin-1")
        if done.returncode != 0 or (expected is not None and not matches(expected, out.splitlines())):
            raise Failed(f"{commands!r} ended with {done.returncode} and printed\n{out}\nnot\n" + "\n".join(expected or []))

    def start(self, commands, expected):
        """The `make run` block: the server, in the background until it stops."""
        environment, command = self._make(commands)
        with open(self.console_path, "ab") as console:
            self.server = subprocess.Popen(command, env=environment, stdin=subprocess.DEVNULL, stdout=console,
                                           stderr=subprocess.STDOUT, start_new_session=True)

        def running():
            if self.server.poll() is not None:
                raise Failed(f"make run ended with {self.server.returncode} before the server ran")
            return RUNNING in self.console()
        wait_until("the server's start", running, MAKE_BOUND)
        # The server says that it runs just before its ports listen.
        wait_until("the WCP port", lambda: "refused" not in self.shell("exec 3<>/dev/tcp/127.0.0.1/2020"),
                   STEP_BOUND)
        if expected is not None and not matches(expected, self.console().splitlines()):
            raise Failed(f"the start printed\n{self.console()}\nnot\n" + "\n".join(expected))

    def shell(self, commands):
        script = "\n".join(self.exports + [commands])
        try:
            done = subprocess.run(["bash", "-c", script], cwd=SOURCE_DIR, stdin=subprocess.DEVNULL,
                                  stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=STEP_BOUND)
        except subprocess.TimeoutExpired:
            raise Failed(f"the step did not end within {STEP_BOUND} s:\n{commands}")
        return done.stdout.decode("latin-1").replace("\r\n", "\n")

    def step(self, commands, expected):
        self.exports += [line for line in commands.splitlines() if line.startswith("export ")]
        reads = any(mark in commands for mark in READS)
        deadline = time.monotonic() + (STEP_BOUND if reads else 0)
        while True:
            out = self.shell(commands)
            if expected is None or matches(expected, out.splitlines()):
                return
            if time.monotonic() > deadline:
                raise Failed(f"the step\n{commands}printed\n{out}\nnot\n" + "\n".join(expected))
            time.sleep(0.5)

    def run(self):
        self.dns = ZonePeer(DNS_ADDRESS, ZONE, tcp=True, idle=900)
        self.sinks = Sinks(os.path.join(self.directory, "sinks.jsonl"))
        started = False
        for commands, expected in self.steps:
            if re.search(r"\bmake run\b.*ARGS=", commands):
                self.administer(commands, expected)
            elif re.search(r"\bmake run\b", commands):
                self.start(commands, expected)
                started = True
            elif not started:
                raise Failed(f"a step before the server's start:\n{commands}")
            else:
                self.step(commands, expected)
        try:
            status = self.server.wait(timeout=STOP_BOUND)
        except subprocess.TimeoutExpired:
            raise Failed(f"the server did not end within {STOP_BOUND} s of the last step")
        if status != 0:
            raise Failed(f"make run ended with {status}")
        expect_in("console", self.console(), "Server exiting normally.")
        copies = [message for message in self.sinks.messages() if message["sink"] == SINK]
        if not any(b"The first posting." in message["data"] and "alice@example.net" in message["rcpt_tos"]
                   for message in copies):
            raise Failed(f"the member's copy did not reach the sink ({len(copies)} messages there)")

    def close(self, failed):
        if failed:
            print("---- the server's console ----")
            print(self.console()[-20000:])
        if self.server is not None and self.server.poll() is None:
            os.killpg(self.server.pid, 9)
            self.server.wait(timeout=STOP_BOUND)
        if self.sinks is not None:
            self.sinks.stop()
        if self.dns is not None:
            self.dns.stop()
        shutil.rmtree(self.directory, ignore_errors=True)


def scenario_readme():
    own_network()
    if not os.path.exists(os.path.join(BINARY_DIR, "tovel")):
        raise Failed(f"no tovel in {BINARY_DIR}: build it first (ninja -C {BINARY_DIR} tovel)")
    with open(README) as f:
        steps = quick_start_blocks(f.read())
    run = QuickStart(steps)
    failed = True
    try:
        run.run()
        failed = False
    finally:
        run.close(failed)


def scenario_wcp_client():
    """scripts/wcp against a running server: each line's answer without the
    prompt, a refused login as status 1 with the server's words, and the end
    of the session when the server closes it."""
    from harness import Run
    with Run() as run:
        def client(password, lines):
            environment = dict(os.environ, WCP_PORT=str(run.wcp_port), WCP_PASSWORD=password)
            done = subprocess.run([os.path.join(SOURCE_DIR, "scripts", "wcp")], input=lines.encode(),
                                  env=environment, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                                  timeout=STEP_BOUND)
            return done.returncode, done.stdout.decode("latin-1")
        cases = [
            (run.password, "$x = 'a'\nprint $x . \"b\\n\"\nrun\nnlist\n", 0,
             "ab\n!! 250 Current program is:\r\n---1. $x = 'a'\r\n2. print $x . \"b\\n\"\r\n---\r\n"),
            (run.password, "run print 'one'\nexit\nrun print 'never'\n", 0, "one!! 250 Closing connection\r\n"),
            ("wrong-password", "run print 'x'\n", 1, "!! 500 connection terminated\r\n"),
        ]
        for password, lines, status, out in cases:
            got = client(password, lines)
            if got != (status, out):
                raise Failed(f"scripts/wcp with {lines!r}: {got!r}, not {(status, out)!r}")


def scenario_matching():
    """The "..." rule of the text blocks, which the scenario above leans on."""
    cases = [
        (["a", "b"], ["a", "b"], True),
        (["a", "b"], ["a", "b", "c"], False),
        (["..."], [], True),
        (["...", "end"], ["x", "y", "end"], True),
        (["...", "end"], ["x", "end", "y"], False),
        (["a", "...", "c"], ["a", "c"], True),
        (["Tovel is now running."], ["   Tovel is now running.  "], True),
        (["200 ... ready."], ["200 tovel-test ready."], True),
        (["200 ... ready."], ["201 tovel-test ready."], False),
        (["a.b"], ["axb"], False),
        ([], [""], False),
    ]
    for expected, got, wanted in cases:
        if matches(expected, got) != wanted:
            raise Failed(f"matches({expected}, {got}) is not {wanted}")


main(globals())
