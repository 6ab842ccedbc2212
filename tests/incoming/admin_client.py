# The administrators' commands by mail in a running server: a list
# administrator adds and deletes members, an outsider's purge of another
# address only asks that address to confirm, and the member's own purge
# takes it off every list. Lists, members and messages are made over a WCP
# session; the stored members and outmail rows are read afterwards with
# python3-dbfread.
#
#   admin_client.py TOVEL DATABASE_MAKER SCENARIO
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
WCP_SECRET = "admin-commands-3"
BOUND = 60


def start_server(directory):
    """A fresh database whose server stores every message it sends."""
    os.symlink(TOVEL, os.path.join(directory, "tovel"))
    port = free_port()
    settings = {"WCPPasswd": WCP_SECRET, "DbVersion": "41000", "DNSServer": "127.0.53.116", "Bind": "127.0.0.1",
                "SmtpRecvPort": free_port(), "NntpRecvPort": free_port(), "WcpRecvPort": port,
                "NoFastSendMail": "T"}
    subprocess.run([MAKER, directory] + [f"{key}={value}" for key, value in settings.items()], check=True,
                   timeout=BOUND)
    server = ConsoleReader([os.path.join(directory, "tovel"), "start"], BOUND,
                           environment=dict(os.environ, TOVEL_PID_DIR=directory))
    server.until("Tovel Pendrake is now running.")
    return server, logged_in_once_listening(port, WCP_SECRET.encode())


def rows_of(directory, table):
    path = os.path.join(directory, "db")
    name = next(entry for entry in os.listdir(path) if entry.lower() == table + ".dbf")
    return [{key.upper(): value for key, value in row.items()}
            for row in dbfread.DBF(os.path.join(path, name), load=True, char_decode_errors="replace")]


class Session:
    def __init__(self, client):
        self.client = client
        self.made = 0

    def make(self, function, columns):
        """One row through a script hash of its own (the language keeps every hash)."""
        self.made += 1
        name = f"r{self.made}"
        for column, value in columns.items():
            text = value.replace("\\", "\\\\").replace('"', '\\"').replace("\n", "\\n")
            run(self.client, f"${name}{{'{column}'}} = \"{text}\"")
        return run(self.client, f"print &{function}(%{name})")

    def command(self, sender, body):
        return self.make("InMailCreate", {"To": "tovel@lists.example", "Status": "new", "ByEmail": "T",
                                          "HdrFromSpc": sender, "HdrSubject": "",
                                          "HdrAll": f"From: {sender}\nSubject: \n", "Body": body})


def scenario_admin():
    directory = tempfile.mkdtemp(prefix="tovel_admin_")
    server, client = start_server(directory)
    session = Session(client)
    session.make("SiteCreate", {"Name": "Main", "DomainName": "lists.example"})
    session.make("TopicCreate", {"Title": "T", "SiteName": "Main", "Hidden": "F"})
    for name in ("mylist", "my-list"):
        session.make("ListCreate", {"Name": name, "Topic": "T"})
    session.make("PeopleCreate", {"Name": "Root", "Site": "Main", "EmailAddr": "root@example.org",
                                  "Password": "Hunter2", "ServerAdm": "T", "SiteAdmin": "F"})
    for address, list_name in (("ann@example.org", "mylist"), ("ann@example.org", "my-list"),
                               ("bob@example.org", "mylist")):
        session.make("MemberCreate", {"EmailAddr": address, "List": list_name, "MemberType": "normal",
                                      "SubType": "mail"})
    first = [session.command("root@example.org",
                             "login hunter2\nadd mylist \"Carl Jones\" <carl@example.org>\n"
                             "del mylist bob@example.org"),
             session.command("joe@example.org", "purge ann@example.org")]
    wait_for_status(client, first, "done", BOUND)
    before_own_purge = {(row["EMAILADDR"].strip(), row["LIST"].strip()): row["MEMBERTYPE"].strip()
                        for row in rows_of(directory, "members")}
    wait_for_status(client, [session.command("ann@example.org", "purge")], "done", BOUND)
    say(client, b"shutdown")
    read_to_end(client)
    status, _, _ = server.finish()
    expect("exit status", status, 0)

    # The confirmation request changed nothing; the member's own purge did.
    expect("ann before her own purge", before_own_purge[("ann@example.org", "mylist")], "normal")
    members = {(row["EMAILADDR"].strip(), row["LIST"].strip()): row for row in rows_of(directory, "members")}
    carl = members[("carl@example.org", "mylist")]
    expect("added member", (carl["FULLNAME"].strip(), carl["MEMBERTYPE"].strip()), ("Carl Jones", "normal"))
    expect("deleted member", members[("bob@example.org", "mylist")]["MEMBERTYPE"].strip(), "unsub")
    for list_name in ("mylist", "my-list"):
        expect(f"purged on {list_name}", members[("ann@example.org", list_name)]["MEMBERTYPE"].strip(), "unsub")

    outmail = rows_of(directory, "outmail")
    by_type = {}
    for row in outmail:
        by_type.setdefault(row["TYPE"].strip(), []).append(row)
    bob_id = str(members[("bob@example.org", "mylist")]["MEMBERID"]).strip()
    # The queue may have tried the notice already: its recipient is then under another column.
    recipients = [" ".join((row[column] or "").strip() for column in ("ID_TOSEND", "ID_TRANS", "ID_UNREACH",
                                                                      "ID_SUCCESS")).strip()
                  for row in by_type.get("deleted-member", [])]
    expect("notice to the deleted member", recipients, [bob_id])
    requests = by_type.get("purge-conf-req", [])
    expect("confirmation requests", len(requests), 1)
    ann_id = str(members[("ann@example.org", "mylist")]["MEMBERID"]).strip()
    expect_in("purge address", requests[0]["BODY"].replace("\r\n", "\n"),
              f"To confirm, send an email message to\npurge-mylist-{ann_id}")
    replies = "\n".join(row["BODY"].replace("\r\n", "\n") for row in by_type.get("command-notify", []))
    expect_in("add reply", replies, "Added: carl@example.org (Carl Jones) to 'mylist'\n")
    expect_in("del reply", replies, "mylist: 1 members unsubscribed\n")
    expect_in("outsider's reply", replies, "A confirmation request was sent to 'ann@example.org'.")
    expect_in("own purge reply", replies, "ann@example.org\nhas been unsubscribed from the following mailing lists:")
    shutil.rmtree(directory, ignore_errors=True)


run_scenario(globals(), SCENARIO)
