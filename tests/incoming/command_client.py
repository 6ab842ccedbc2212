# Command mail as an administrator meets it: a server started over a fresh
# database, a site, a list and a people row made over a WCP session, command
# messages queued with &InMailCreate, and the stored rows read afterwards
# with python3-dbfread: one "command-notify" reply per message, the login's
# rights, and no stored copy that keeps a password in the clear.
#
#   command_client.py TOVEL DATABASE_MAKER SCENARIO
#
# Exit status 0 when the scenario held; otherwise the first difference is
# printed and the status is 1.
import os
import shutil
import subprocess
import sys
import tempfile

import dbfread

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from console_reader import ConsoleReader, free_port  # noqa: E402
from wcp_peer import Failed, expect, expect_in, logged_in_once_listening, read_to_end, run_scenario, say  # noqa: E402
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from incoming_rows import run, wait_for_status  # noqa: E402

TOVEL, MAKER, SCENARIO = os.path.abspath(sys.argv[1]), sys.argv[2], sys.argv[3]
PASSWORD = "command-secret-7"
BOUND = 60
RUNNING = "Tovel Pendrake is now running."
SEPARATOR = "\n\n" + "-" * 58 + "\n\n"


class Installation:
    def __init__(self):
        self.directory = tempfile.mkdtemp(prefix="tovel_commands_")
        os.symlink(TOVEL, os.path.join(self.directory, "tovel"))
        self.wcp_port = free_port()
        values = {"WCPPasswd": PASSWORD, "DbVersion": "41000", "DNSServer": "127.0.53.115", "Bind": "127.0.0.1",
                  "SmtpRecvPort": str(free_port()), "NntpRecvPort": str(free_port()),
                  "WcpRecvPort": str(self.wcp_port), "NoFastSendMail": "T"}
        subprocess.run([MAKER, self.directory, *[f"{k}={v}" for k, v in values.items()]], check=True, timeout=BOUND)

    def start(self):
        return ConsoleReader([os.path.join(self.directory, "tovel"), "start"], BOUND,
                             environment=dict(os.environ, TOVEL_PID_DIR=self.directory))

    def table(self, name):
        folder = os.path.join(self.directory, "db")
        for entry in os.listdir(folder):
            if entry.lower() == name + ".dbf":
                rows = dbfread.DBF(os.path.join(folder, entry), load=True, char_decode_errors="replace")
                return [{key.upper(): value for key, value in row.items()} for row in rows]
        raise Failed(f"no table {name} in {os.listdir(folder)}")

    def remove(self):
        shutil.rmtree(self.directory, ignore_errors=True)


hashes_made = 0


def create(client, function, columns):
    """A row from a hash of its own: the script language keeps every hash."""
    global hashes_made
    hashes_made += 1
    name = f"h{hashes_made}"
    for column, value in columns.items():
        run(client, f"${name}{{'{column}'}} = '{value}'")
    return run(client, f"print &{function}(%{name})")


def command_message(client, sender, subject, body):
    # The script's verbatim literal has no escapes: line ends join in.
    global hashes_made
    hashes_made += 1
    name = f"m{hashes_made}"
    columns = {"To": "tovel@lists.example", "Status": "new", "ByEmail": "T", "HdrFromSpc": sender,
               "HdrSubject": subject}
    for column, value in columns.items():
        run(client, f"${name}{{'{column}'}} = '{value}'")
    run(client, f"${name}{{'HdrAll'}} = \"From: {sender}\\nSubject: {subject}\\n\"")
    run(client, f"${name}{{'Body'}} = \"" + body.replace("\n", "\\n") + "\"")
    return run(client, f"print &InMailCreate(%{name})")


def scenario_commands():
    installation = Installation()
    server = installation.start()
    server.until(RUNNING)
    client = logged_in_once_listening(installation.wcp_port, PASSWORD.encode())
    create(client, "SiteCreate", {"Name": "Main", "DomainName": "lists.example"})
    create(client, "TopicCreate", {"Title": "T", "SiteName": "Main", "Hidden": "F"})
    create(client, "ListCreate", {"Name": "mylist", "Topic": "T"})
    create(client, "PeopleCreate", {"Name": "Root", "Site": "Main", "EmailAddr": "root@example.org",
                                    "Password": "Hunter2", "ServerAdm": "T", "SiteAdmin": "F"})
    helped = command_message(client, "ann@example.org", "", "help\nfrobnicate")
    logged = command_message(client, "root@example.org", "login HUNTER2", "set mylist pw=Swordfish9\nhelp")
    failed = command_message(client, "ann@example.org", "", "login wrong1pass\nhelp")
    wait_for_status(client, [helped, logged, failed], "done", BOUND)
    say(client, b"shutdown")
    read_to_end(client)
    status, out, err = server.finish()
    expect("exit status", status, 0)
    console = out + err

    notify = [row for row in installation.table("outmail") if row["TYPE"] == "command-notify"]
    expect("replies", len(notify), 3)
    # Stored message text ends its lines with CR LF.
    bodies = [row["BODY"].replace("\r\n", "\n") for row in notify]
    help_text = "Help is available at the Tovel Pendrake Web Site: https://tovel.example/help/"
    expect_in("help reply", "\n".join(bodies), "Re: your help request\n> help\n\n" + help_text + SEPARATOR)
    expect_in("skipped line", "\n".join(bodies), "> frobnicate\n")
    expect_in("set reply", "\n".join(bodies), "> set mylist pw=XXXXX\n")
    expect_in("failed login", "\n".join(bodies), "Your email address or password did not refer to an administrator.")

    inmail = {str(row["MESSAGEID"]).strip(): row for row in installation.table("inmail")}
    expect("login row list", inmail[logged]["LIST"].strip(), "admin")
    everything = repr(installation.table("inmail")) + repr(installation.table("outmail")) + console
    for secret in ("hunter2", "swordfish9", "wrong1pass"):
        if secret in everything.lower():
            raise Failed(f"{secret!r} is stored in the clear")
    installation.remove()


run_scenario(globals(), SCENARIO)
