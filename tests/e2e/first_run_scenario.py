# A new list owner's first `make run`, without a terminal (standard input an
# open pipe that nobody writes, as under a service manager or a script):
#   udp_only_dns   the DNS server answers over UDP only, as many local
#                  resolvers do: the dns command's probe takes it and the
#                  server runs;
#   no_dns_server  nothing answers at the DNS server's address: the run says
#                  so, the start refuses with its message and ends at once,
#                  with no wait for an Enter that nobody can press.
#
#   first_run_scenario.py SCENARIO
import os
import signal
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import DNS_ADDRESS, RUNNING, Run, console_text, main, own_network  # noqa: E402
from console_reader import expect_order  # noqa: E402
from wcp_peer import Failed, expect  # noqa: E402

# Nothing listens there, on UDP or TCP.
SILENT_ADDRESS = "127.0.53.9"
# The probe waits a few seconds for each transport; the rest is the start.
REFUSAL_BOUND = 120


def scenario_udp_only_dns():
    with Run(dns_over_tcp=False) as run:
        expect_order("the start", run.console(), [f"Checking DNS server: {DNS_ADDRESS}",
                                                   "Successfully updated DNS server information", RUNNING])
        if "did not answer" in run.console():
            raise Failed(f"run-local says the DNS server did not answer:\n{run.console()}")
        # The probe's question, over UDP (the test server has no TCP port).
        if "NS " not in run.dns.queries():
            raise Failed(f"the probe asked no question over UDP: {run.dns.queries()!r}")
        expect("DNS server", run.config().get("DNSServer"), DNS_ADDRESS)
        run.stop()
        run.expect_clean_console()


class RunWithoutDns(Run):
    """A fresh run directory whose DNS server is an address where nothing answers."""

    def __enter__(self):
        own_network()
        self.directory = tempfile.mkdtemp(prefix="tovel_e2e_")
        self.run_dir = os.path.join(self.directory, "run")
        self.db_dir = os.path.join(self.run_dir, "db")
        self.console_path = os.path.join(self.directory, "console.log")
        return self

    def _environment(self):
        return dict(super()._environment(), DNS_SERVER=SILENT_ADDRESS)

    def start_without_terminal(self):
        """make run to its end, its standard input a pipe kept open and never
        written: (exit status, output)."""
        reader, writer = os.pipe()
        try:
            with open(self.console_path, "ab") as console:
                self.server = subprocess.Popen(self._make_command(""), env=self._environment(), stdin=reader,
                                               stdout=console, stderr=subprocess.STDOUT, start_new_session=True)
            os.close(reader)
            try:
                status = self.server.wait(timeout=REFUSAL_BOUND)
            except subprocess.TimeoutExpired:
                os.killpg(self.server.pid, signal.SIGKILL)
                self.server.wait()
                raise Failed(f"make run still ran after {REFUSAL_BOUND} s (waiting for Enter?):\n{self.console()}")
        finally:
            os.close(writer)
        return status, console_text(self.console_path)


def scenario_no_dns_server():
    with RunWithoutDns() as run:
        status, out = run.start_without_terminal()
        expect_order("the refusal", out, [
            f"Checking DNS server: {SILENT_ADDRESS}",
            f"Unable to connect to DNS server: {SILENT_ADDRESS}",
            f"run-local: the DNS server {SILENT_ADDRESS} did not answer",
            "No valid DNS servers are currently defined.\n\nPlease use the command 'tovel dns xxx' to define one.",
            "requires a Domain Name Server in order to function.",
            "Press Enter to continue ...",
            "Server exiting normally."])
        if RUNNING in out:
            raise Failed(f"the server ran without a DNS server:\n{out}")
        if status == 0:
            raise Failed(f"make run ended with status 0 after the refused start:\n{out}")
        stored = (run.config().get("DNSServer") or "").strip()
        if stored:
            raise Failed(f"a DNS server was stored: {stored!r}")


main(globals())
