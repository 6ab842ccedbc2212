# Review, member approval, moderation and get as a list's people meet them:
# a server started over a fresh database, the site, list, members, a held
# posting and an archived posting made over a WCP session, command messages
# queued with &InMailCreate, and the stored replies and rows read afterwards
# with python3-dbfread.
#
#   review_client.py TOVEL DATABASE_MAKER SCENARIO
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
PASSWORD = "review-secret-5"
BOUND = 60


def rows_of(directory, name):
    folder = os.path.join(directory, "db")
    for entry in os.listdir(folder):
        if entry.lower() == name + ".dbf":
            rows = dbfread.DBF(os.path.join(folder, entry), load=True, char_decode_errors="replace")
            return [{key.upper(): value for key, value in row.items()} for row in rows]
    raise Failed(f"no table {name} in {os.listdir(folder)}")


class Session:
    """One WCP session; every row is made from a hash of its own."""

    def __init__(self, client):
        self.client = client
        self.hashes = 0

    def create(self, function, columns):
        self.hashes += 1
        name = f"r{self.hashes}"
        for column, value in columns.items():
            quoted = value.replace("\\", "\\\\").replace('"', '\\"').replace("\n", "\\n")
            run(self.client, f"${name}{{'{column}'}} = \"{quoted}\"")
        return run(self.client, f"print &{function}(%{name})").strip()

    def command_message(self, sender, body):
        return self.create("InMailCreate", {"To": "tovel@lists.example", "Status": "new", "ByEmail": "T",
                                            "HdrFromSpc": sender, "HdrSubject": "",
                                            "HdrAll": f"From: {sender}\nSubject: \n", "Body": body})


def scenario_commands():
    directory = tempfile.mkdtemp(prefix="tovel_review_")
    os.symlink(TOVEL, os.path.join(directory, "tovel"))
    wcp_port = free_port()
    values = {"WCPPasswd": PASSWORD, "DbVersion": "41000", "DNSServer": "127.0.53.116", "Bind": "127.0.0.1",
              "SmtpRecvPort": str(free_port()), "NntpRecvPort": str(free_port()), "WcpRecvPort": str(wcp_port),
              "NoFastSendMail": "T"}
    subprocess.run([MAKER, directory, *[f"{k}={v}" for k, v in values.items()]], check=True, timeout=BOUND)
    server = ConsoleReader([os.path.join(directory, "tovel"), "start"], BOUND,
                           environment=dict(os.environ, TOVEL_PID_DIR=directory))
    server.until("Tovel Pendrake is now running.")
    session = Session(logged_in_once_listening(wcp_port, PASSWORD.encode()))
    session.create("SiteCreate", {"Name": "Main", "DomainName": "lists.example"})
    session.create("TopicCreate", {"Title": "T", "SiteName": "Main", "Hidden": "F"})
    session.create("ListCreate", {"Name": "mylist", "Topic": "T", "AllowInfo": "F", "ReviewPerm": "1"})
    session.create("PeopleCreate", {"Name": "Root", "Site": "Main", "EmailAddr": "root@example.org",
                                    "Password": "Hunter2", "ServerAdm": "T", "SiteAdmin": "F"})
    session.create("MemberCreate", {"List": "mylist", "EmailAddr": "ann@example.org", "FullName": "Ann",
                                    "MemberType": "normal"})
    waiting = session.create("MemberCreate", {"List": "mylist", "EmailAddr": "pia@example.org",
                                              "MemberType": "private"})
    session.create("ModerateCreate", {"List": "mylist", "Type": "post", "Status": "new", "To": "mylist@lists.example",
                                      "HdrSubject": "Held one", "HdrAll": "Subject: Held one", "Body": "held"})
    archived = session.create("MessageCreate", {"List": "mylist", "Created": "20240301", "HdrFrom": "ann@example.org",
                                                "HdrSubject": "First", "HdrAll": "Subject: First",
                                                "Body": "the first posting"})
    reviewed = session.command_message("ann@example.org", "review mylist names\nstats mylist names")
    refused = session.command_message("bob@example.org", "review mylist")
    # Messages run on workers of their own: the listing is read before the approval changes it.
    wait_for_status(session.client, [reviewed, refused], "done", BOUND)
    administered = session.command_message("root@example.org",
                                           f"login HUNTER2\nmember approve {waiting}\nmoderate reject 1 2\n")
    fetched = session.command_message("ann@example.org", f"get mylist {archived} 20240301")
    wait_for_status(session.client, [administered, fetched], "done", BOUND)
    say(session.client, b"shutdown")
    read_to_end(session.client)
    status, _, _ = server.finish()
    expect("exit status", status, 0)

    outmail = rows_of(directory, "outmail")
    bodies = [row["BODY"].replace("\r\n", "\n") for row in outmail if row["TYPE"] == "command-notify"]
    expect("replies", len(bodies), 4)
    everything = "\n".join(bodies)
    listing = "Normal members:\n\nann@example.org (Ann)\n\nThere are 1 Normal members in mylist.\n"
    expect("review and stats listings", everything.count(listing), 2)
    expect_in("refused review", everything, "Sorry, but only members can review information about 'mylist'")
    expect_in("member approval", everything, f"* Member ID {waiting} (pia@example.org) was approved.\n")
    expect_in("moderate reply", everything, "* Rejected message 1 - Subject: Held one\n"
                                            "* No moderated message found with ID 2\n")
    expect_in("one posting", everything, f"Here is the text of Message {archived}:\n\nFrom: ann@example.org\n"
                                         "Subject: First\n\nthe first posting\n")
    expect_in("a day's digest", everything, "X-Message-Number: 1\nX-tovel-Id: " + archived + "\n")
    expect_in("summary", everything, "Your request produced the following results:\n\n"
                                     f" * Message {archived} was sent.\n * Messages from 20240301 to 20240301 were sent.\n")
    notices = [row for row in outmail if row["TYPE"] == "private-join-notice"]
    expect("approval notices", len(notices), 1)
    members = {row["EMAILADDR"].strip(): row["MEMBERTYPE"].strip() for row in rows_of(directory, "members")}
    expect("approved member", members.get("pia@example.org"), "normal")
    expect("held postings left", len(rows_of(directory, "moderate")), 0)
    shutil.rmtree(directory, ignore_errors=True)


run_scenario(globals(), SCENARIO)
