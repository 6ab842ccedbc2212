# The server the black-box tests of incoming mail run against: a fresh
# database that the maker builds in a directory of its own, the server
# started over it and a WCP session logged in; shut down over that session,
# and its tables read afterwards with python3-dbfread. The server's clock runs
# SPEED times fast under faketime (at its own pace without libfaketime), so
# the claim loop's start delay and its two-second flag test pass in a tenth
# of the real time; nothing the scenarios check is a time of day. Every wait is bounded;
# a difference raises Failed (expect and expect_in are here for the
# scenarios), which the scenario runner prints before it exits 1.
#
#   SCRIPT TOVEL DATABASE_MAKER SCENARIO
import os
import shutil
import subprocess
import sys
import tempfile

import dbfread

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from console_reader import ConsoleReader, faked_clock, free_port  # noqa: E402
from wcp_peer import Failed, expect, expect_in  # noqa: E402,F401
from wcp_peer import logged_in_once_listening, read_to_end, run_scenario, say  # noqa: E402

BOUND = 60
RUNNING = "Tovel Pendrake is now running."
WCP_PASSWORD = "incoming-secret-5"
# Nothing answers there: no name is looked up for real.
DNS_SERVER = "127.0.53.116"
SPEED = 10

_programs = {}


def run_from_arguments(scenarios):
    """Runs scenario_SCENARIO of the calling module over the programs its arguments name."""
    _programs["tovel"], _programs["maker"] = os.path.abspath(sys.argv[1]), sys.argv[2]
    run_scenario(scenarios, sys.argv[3])


class Server:
    """Started and logged in when made; used as a context, its directory goes at the end."""

    def __init__(self, name, settings=None, words=()):
        self.directory = tempfile.mkdtemp(prefix=f"tovel_{name}_")
        try:
            self._start(settings or {}, words)
        except BaseException:
            self.__exit__()
            raise

    def _start(self, settings, words):
        os.symlink(_programs["tovel"], os.path.join(self.directory, "tovel"))
        wcp_port = free_port()
        values = {"WCPPasswd": WCP_PASSWORD, "DbVersion": "41000", "DNSServer": DNS_SERVER, "Bind": "127.0.0.1",
                  "SmtpRecvPort": free_port(), "NntpRecvPort": free_port(), "WcpRecvPort": wcp_port,
                  # The server messages are read as stored rows: none goes out from memory.
                  "NoFastSendMail": "T", **settings}
        subprocess.run([_programs["maker"], self.directory, *[f"{k}={v}" for k, v in values.items()]], check=True,
                       timeout=BOUND)
        environment = faked_clock(os.environ, f"+0 x{SPEED}")
        # How many of the server's seconds pass in one real second.
        self.speed = 1 if environment is None else SPEED
        self.console = ConsoleReader([os.path.join(self.directory, "tovel"), *words, "start"], BOUND,
                                     environment=dict(environment or os.environ, TOVEL_PID_DIR=self.directory))
        self.console.until(RUNNING)
        self.client = logged_in_once_listening(wcp_port, WCP_PASSWORD.encode())

    def __enter__(self):
        return self

    def __exit__(self, *_):
        shutil.rmtree(self.directory, ignore_errors=True)

    def stop(self):
        """Shuts the server down over the session; gives what it wrote to its console."""
        say(self.client, b"shutdown")
        read_to_end(self.client)
        status, out, err = self.console.finish()
        expect("exit status", status, 0)
        return out + err

    def table(self, name):
        """The rows of the stored table, column names in capitals."""
        folder = os.path.join(self.directory, "db")
        for entry in os.listdir(folder):
            if entry.lower() == name + ".dbf":
                rows = dbfread.DBF(os.path.join(folder, entry), load=True, char_decode_errors="replace")
                return [{key.upper(): value for key, value in row.items()} for row in rows]
        raise Failed(f"no table {name} in {os.listdir(folder)}")
