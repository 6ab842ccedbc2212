# The server from a fresh checkout's point of view: make run creates the
# database, sets the HELO text, starts, and a WCP login runs a statement.
#
#   smoke_scenario.py SCENARIO
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import DNS_ADDRESS, HELO, Run, main  # noqa: E402
from wcp_peer import expect, expect_in  # noqa: E402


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


main(globals())
