# A child process whose standard output the scripted tests read line by line
# as it comes (standard error whole, or merged into the output), with every
# wait bounded, and the checks on such output that they share.
import atexit
import glob
import os
import queue
import random
import socket
import subprocess
import threading
import time

from wcp_peer import Failed, report_on_failure


def faked_clock(environment, faketime):
    """The environment with the server's clock faked as the FAKETIME text says
    (a start moment, a speed: "@2001-01-05 23:59:00 x10", "+0 x10"), or None
    without libfaketime. The library is preloaded into the server itself, so
    that its signals reach it, and AddressSanitizer is told to accept a library
    ahead of its own."""
    libraries = glob.glob("/usr/lib/*/faketime/libfaketimeMT.so.1")
    if not libraries:
        return None
    # The server runs itself again as it starts (to leave out the C library's
    # thread caches) unless the tunables already name them. libfaketime makes
    # a semaphore and shared memory named by the process id in /dev/shm as it
    # loads and removes them only at a normal exit, not at an exec: each start
    # would leave a pair behind, and a later faketime wrapper given the same
    # process id fails with "sem_open: File exists". Named here, the caches
    # are left out all the same and the server does not run itself again.
    tunables = ":".join(part for part in (environment.get("GLIBC_TUNABLES", ""), "glibc.malloc.tcache_count=0")
                        if part)
    return dict(environment, LD_PRELOAD=libraries[0], FAKETIME=faketime, GLIBC_TUNABLES=tunables,
                ASAN_OPTIONS="verify_asan_link_order=0:allocator_release_to_os_interval_ms=-1")


# Ports free_port() gave this process: never the same one twice.
_GIVEN_PORTS = set()


def _local_port_range_start():
    """The first port the system takes for the local end of an outgoing
    connection or a bind to port 0."""
    try:
        with open("/proc/sys/net/ipv4/ip_local_port_range") as ports:
            return int(ports.read().split()[0])
    except (OSError, ValueError, IndexError):
        return 32768


def free_port():
    """A TCP port on 127.0.0.1 that nothing holds, for a server started
    later. It lies below the system's range of local ports: between this
    look and the server's bind, no connection made meanwhile (the server's
    own to its DNS server, a client's) is given it as its local port, and no
    other call here returns it again."""
    top = _local_port_range_start()
    for _ in range(1000):
        port = random.randrange(10000, top) if top > 11000 else 0
        if port in _GIVEN_PORTS:
            continue
        with socket.socket() as probe:
            try:
                probe.bind(("127.0.0.1", port))
            except OSError:
                continue
            port = probe.getsockname()[1]
        if port not in _GIVEN_PORTS:
            _GIVEN_PORTS.add(port)
            return port
    raise Failed("no free port found in 1000 tries")


def expect_order(what, out, texts):
    """Each text is in out, after the one before it."""
    position = 0
    for text in texts:
        found = out.find(text, position)
        if found < 0:
            raise Failed(f"{what}: {text!r} missing or out of order in\n{out}")
        position = found + len(text)


# Whatever a failed scenario left running ends with the script.
_started = []


@atexit.register
def _kill_what_still_runs():
    for process in _started:
        if process.poll() is None:
            process.kill()
            process.wait()


class ConsoleReader:
    """command runs with standard input /dev/null, closed, or a pipe (stdin=subprocess.PIPE)."""

    def __init__(self, command, bound, environment=None, stdin=subprocess.DEVNULL, stdin_closed=False,
                 merge_stderr=False):
        self.bound = bound
        self.process = subprocess.Popen(
            command, stdin=stdin, stdout=subprocess.PIPE,
            stderr=subprocess.STDOUT if merge_stderr else subprocess.PIPE, env=environment,
            preexec_fn=(lambda: os.close(0)) if stdin_closed else None)
        _started.append(self.process)
        self.lines = queue.Queue()
        self.seen = []
        self.err = b""
        self.readers = [threading.Thread(target=self._read_out, daemon=True)]
        if not merge_stderr:
            self.readers.append(threading.Thread(target=self._read_err, daemon=True))
        for reader in self.readers:
            reader.start()
        self.merge_stderr = merge_stderr
        report_on_failure(self.failure_report)

    def _read_out(self):
        for raw in self.process.stdout:
            self.lines.put(raw.decode("latin-1").rstrip("\n"))
        self.lines.put(None)

    def _read_err(self):
        self.err = self.process.stderr.read()

    def _take_queued_lines(self):
        while not self.lines.empty():
            line = self.lines.get()
            if line is not None:
                self.seen.append(line)

    def failure_report(self):
        """How the process ended and all it wrote, for a failed scenario. One
        still running is killed first, so that its standard error is whole."""
        if self.process.poll() is None:
            self.process.kill()
            self.process.wait()
            ending = "killed at the failure"
        else:
            ending = f"exit status {self.process.returncode}"
        for reader in self.readers:
            reader.join(self.bound)
        self._take_queued_lines()
        err = "(in the output)" if self.merge_stderr else self.err.decode("latin-1")
        return (f"--- {' '.join(self.process.args)}: {ending}\n--- its output:\n" + "\n".join(self.seen) +
                f"\n--- its standard error:\n{err}\n---")

    def ended_early(self, wanted):
        """What to raise when the output ends before the wanted line."""
        return Failed(f"the output ended before {wanted!r}; seen {self.seen!r}")

    def until(self, wanted):
        """The lines up to and including the first that is wanted; a status line
        that first blanks the console line with "\\r" counts by what follows."""
        got = []
        deadline = time.monotonic() + self.bound
        while True:
            try:
                line = self.lines.get(timeout=max(0.1, deadline - time.monotonic()))
            except queue.Empty:
                raise Failed(f"no line {wanted!r}; seen {self.seen!r}")
            if line is None:
                raise self.ended_early(wanted)
            self.seen.append(line)
            got.append(line)
            if line.split("\r")[-1] == wanted:
                return got

    def finish(self):
        """The exit status, the whole standard output and standard error."""
        try:
            self.process.wait(timeout=self.bound)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()
            raise Failed(f"the process did not end; seen {self.seen!r}")
        for reader in self.readers:
            reader.join(self.bound)
        self._take_queued_lines()
        return self.process.returncode, "\n".join(self.seen) + "\n", self.err.decode("latin-1")
