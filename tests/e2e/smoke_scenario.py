# The server from a fresh checkout's point of view: make run creates the
# database, sets the HELO text, starts, and a WCP login runs a statement; and
# the allocator's tunables the running server has.
#
#   smoke_scenario.py SCENARIO
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402
from harness import DNS_ADDRESS, HELO, Run, main  # noqa: E402
from wcp_peer import Failed, expect, expect_in  # noqa: E402


def scenario_smoke():
    with Run() as run:
        expect("a statement", run.wcp("print 'up' . ' and ' . 'running'"), "up and running")
        expect_in("version", run.wcp("print &GetVersion()"), "4.1.2")
        run.stop()
        expect_in("console", run.console(), "Server exiting normally.")
        run.expect_clean_console()
        config = {row["KEY"]: row["VALUE"] for row in run.rows("config")}
        expect("HELO text", config.get("HeloText"), HELO)
        expect("DNS server", config.get("DNSServer"), DNS_ADDRESS)
        expect("WCP port", config.get("WcpRecvPort"), str(run.wcp_port))



def server_environment(run):
    """The command name and the environment of the running tovel process."""
    for pid, name, _ in harness.group_processes(run.server.pid):
        if name == "tovel":
            with open(f"/proc/{pid}/environ", "rb") as f:
                pairs = [item.partition(b"=") for item in f.read().split(b"\0") if item]
            return name, {key.decode(): value.decode() for key, _, value in pairs}
    raise Failed("no tovel process in make run's group")


def scenario_allocator_tunables():
    # The server runs itself again without the threads' caches of freed
    # blocks, under its own name. (Whether an administrator's own choice is
    # kept is decided by ThreadCachesChosenByEnvironment, tested beside it:
    # glibc rewrites a multi-part GLIBC_TUNABLES in a process's first
    # environment, so /proc shows no more than the first part.)
    os.environ.pop("GLIBC_TUNABLES", None)
    with Run() as run:
        name, environment = server_environment(run)
        expect("the server's name", name, "tovel")
        expect("its tunables", environment.get("GLIBC_TUNABLES"), "glibc.malloc.tcache_count=0")
        expect("a statement", run.wcp("print 'up'"), "up")
        run.stop()
        run.expect_clean_console()

main(globals())
