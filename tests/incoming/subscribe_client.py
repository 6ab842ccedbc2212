# Subscribing and unsubscribing by mail in a running server: lists, members
# and command messages made over a WCP session, the rows read afterwards with
# python3-dbfread: the member rows each line leaves, the replies, notices and
# goodbyes stored as outmail rows, and the runs of an after-unsubscribe
# program.
#
#   subscribe_client.py TOVEL DATABASE_MAKER SCENARIO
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
PASSWORD = "membership-secret-3"
BOUND = 60


class Server:
    """A fresh database in a directory of its own, started and shut down."""

    def __init__(self):
        self.directory = tempfile.mkdtemp(prefix="tovel_subscribe_")
        os.symlink(TOVEL, os.path.join(self.directory, "tovel"))
        self.port = free_port()
        values = {"WCPPasswd": PASSWORD, "DbVersion": "41000", "DNSServer": "127.0.53.116", "Bind": "127.0.0.1",
                  "SmtpRecvPort": str(free_port()), "NntpRecvPort": str(free_port()),
                  "WcpRecvPort": str(self.port), "NoFastSendMail": "T"}
        subprocess.run([MAKER, self.directory, *[f"{k}={v}" for k, v in values.items()]], check=True, timeout=BOUND)
        self.console = ConsoleReader([os.path.join(self.directory, "tovel"), "start"], BOUND,
                                     environment=dict(os.environ, TOVEL_PID_DIR=self.directory))
        self.console.until("Tovel Pendrake is now running.")
        self.client = logged_in_once_listening(self.port, PASSWORD.encode())
        self.made = 0

    def make(self, function, columns):
        self.made += 1
        name = f"h{self.made}"
        for column, value in columns.items():
            run(self.client, f"${name}{{'{column}'}} = '{value}'")
        return run(self.client, f"print &{function}(%{name})")

    def mail(self, sender, body):
        """A queued command message to the server's command address."""
        self.made += 1
        name = f"m{self.made}"
        for column, value in {"To": "tovel@lists.example", "Status": "new", "ByEmail": "T", "HdrFromSpc": sender,
                              "HdrFrom": sender, "HdrSubject": ""}.items():
            run(self.client, f"${name}{{'{column}'}} = '{value}'")
        run(self.client, f"${name}{{'HdrAll'}} = \"From: {sender}\\nSubject: \\n\"")
        escaped = body.replace("\\", "\\\\").replace('"', '\\"').replace("\n", "\\n")
        run(self.client, f"${name}{{'Body'}} = \"{escaped}\"")
        return run(self.client, f"print &InMailCreate(%{name})")

    def stop(self):
        say(self.client, b"shutdown")
        read_to_end(self.client)
        status, _, _ = self.console.finish()
        expect("exit status", status, 0)

    def table(self, name):
        folder = os.path.join(self.directory, "db")
        for entry in os.listdir(folder):
            if entry.lower() == name + ".dbf":
                rows = dbfread.DBF(os.path.join(folder, entry), load=True, char_decode_errors="replace")
                return [{key.upper(): value for key, value in row.items()} for row in rows]
        raise Failed(f"no table {name} in {os.listdir(folder)}")

    def remove(self):
        shutil.rmtree(self.directory, ignore_errors=True)


def text(value):
    return (value or "").strip() if isinstance(value, str) else str(value)


def scenario_membership():
    server = Server()
    runs = os.path.join(server.directory, "after-unsub.txt")
    server.make("SiteCreate", {"Name": "Main", "DomainName": "lists.example"})
    server.make("TopicCreate", {"Title": "T", "SiteName": "Main", "Hidden": "F"})
    server.make("ListCreate", {"Name": "open", "Topic": "T", "NoConfirm": "T", "ConfUnsub": "0",
                               "PgmUnsub2": f"echo $MESSAGEID >> {runs}"})
    server.make("ListCreate", {"Name": "closed", "Topic": "T", "Security": "closed"})
    server.make("ListCreate", {"Name": "priv", "Topic": "T", "Security": "private"})
    server.make("MemberCreate", {"EmailAddr": "owner@example.org", "List": "priv", "MemberType": "normal",
                                 "RcvAdmMail": "T"})
    server.make("MemberCreate", {"EmailAddr": "carl@example.org", "List": "open", "MemberType": "normal"})
    server.make("MemberCreate", {"EmailAddr": "ann@example.org", "List": "closed", "MemberType": "unsub"})
    ids = [server.mail("ann@example.org", 'subscribe open "Ann Smith"'),
           server.mail("ann@example.org", "subscribe closed"),
           server.mail("bob@example.org", "subscribe priv quiet"),
           server.mail("carl@example.org", "unsubscribe open"),
           server.mail("dave@example.org", "unsubscribe open")]
    wait_for_status(server.client, ids, "done", BOUND)
    server.stop()

    members = {(text(row["EMAILADDR"]), text(row["LIST"])): row for row in server.table("members")}
    expect("ann on open", text(members[("ann@example.org", "open")]["MEMBERTYPE"]), "normal")
    expect("ann's name", text(members[("ann@example.org", "open")]["FULLNAME"]), "Ann Smith")
    expect("ann's earlier row on closed stays", text(members[("ann@example.org", "closed")]["MEMBERTYPE"]), "unsub")
    expect("bob on priv", text(members[("bob@example.org", "priv")]["MEMBERTYPE"]), "private")
    expect("carl left open", text(members[("carl@example.org", "open")]["MEMBERTYPE"]), "unsub")
    expect("no row for dave", ("dave@example.org", "open") in members, False)

    outmail = server.table("outmail")
    by_type = {}
    for row in outmail:
        by_type.setdefault(text(row["TYPE"]), []).append(row["BODY"].replace("\r\n", "\n"))
    replies = "\n".join(by_type.get("command-notify", []))
    expect_in("closed refusal", replies,
              "Re: your subscribe request\n> subscribe closed\n\n"
              "Sorry, but 'closed' is a closed group.  Only the administrator can add you.")
    expect_in("dave is no member", replies,
              "Sorry, but your email address:\n> dave@example.org\n\nis not listed as a member of 'open'.")
    # Ann's subscription, bob's quiet one and carl's unsubscription add no part.
    expect("replies", len(by_type.get("command-notify", [])), 2)
    owner = "\n".join(by_type.get("owner", []))
    expect_in("owners' notice", owner, "A request from 'bob@example.org' to join the private\nlist 'priv'")
    expect_in("carl's goodbye", "\n".join(by_type.get("unsubscribed", [])),
              "As you requested, you have been unsubscribed from 'open'.")
    # The after-program ran for carl and after dave's refusal.
    with open(runs) as ran:
        expect("after-unsubscribe runs", sorted(line.strip().strip("'") for line in ran), sorted(ids[3:]))
    server.remove()


run_scenario(globals(), SCENARIO)
