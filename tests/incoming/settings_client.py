# A member's own commands and the send command in a running server: the
# site, lists, member, administrator and document are made over a WCP
# session, command messages are queued with &InMailCreate, and after
# shutdown the stored rows are read with python3-dbfread (NoFastSendMail
# keeps every server message as an outmail row).
#
#   settings_client.py TOVEL DATABASE_MAKER SCENARIO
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
WCP_SECRET = "settings-secret-3"
BOUND = 60


def start_server(folder):
    """A fresh database in the folder and the server running over it; gives the console and the WCP port."""
    os.symlink(TOVEL, os.path.join(folder, "tovel"))
    port = free_port()
    settings = {"WCPPasswd": WCP_SECRET, "DbVersion": "41000", "DNSServer": "127.0.53.116", "Bind": "127.0.0.1",
                "SmtpRecvPort": free_port(), "NntpRecvPort": free_port(), "WcpRecvPort": port,
                "NoFastSendMail": "T"}
    subprocess.run([MAKER, folder, *[f"{key}={value}" for key, value in settings.items()]], check=True,
                   timeout=BOUND)
    console = ConsoleReader([os.path.join(folder, "tovel"), "start"], BOUND,
                            environment=dict(os.environ, TOVEL_PID_DIR=folder))
    console.until("Tovel Pendrake is now running.")
    return console, port


def rows_of(folder, table):
    for entry in os.listdir(os.path.join(folder, "db")):
        if entry.lower() == table + ".dbf":
            path = os.path.join(folder, "db", entry)
            return [{key.upper(): value for key, value in row.items()}
                    for row in dbfread.DBF(path, load=True, char_decode_errors="replace")]
    raise Failed(f"no table {table}")


class Session:
    """The WCP session that makes rows; every assoc gets a name of its own."""

    def __init__(self, port):
        self.client = logged_in_once_listening(port, WCP_SECRET.encode())
        self.made = 0

    def make(self, function, columns, escaped=()):
        self.made += 1
        assoc = f"row{self.made}"
        for key, value in columns.items():
            literal = '"' + value.replace("\n", "\\n") + '"' if key in escaped else f"'{value}'"
            run(self.client, f"${assoc}{{'{key}'}} = {literal}")
        return run(self.client, f"print &{function}(%{assoc})")

    def command(self, sender, body, envelope=None):
        return self.make("InMailCreate", {"To": "tovel@lists.example", "Status": "new", "ByEmail": "T",
                                          "HdrFromSpc": envelope or sender, "HdrAll": f"From: {sender}\n",
                                          "Body": body}, escaped=("HdrAll", "Body"))

    def close(self):
        say(self.client, b"shutdown")
        read_to_end(self.client)


def text(value):
    return str(value).replace("\r\n", "\n").rstrip()


def scenario_member_commands():
    folder = tempfile.mkdtemp(prefix="tovel_settings_")
    console, port = start_server(folder)
    session = Session(port)
    session.make("SiteCreate", {"Name": "Main", "DomainName": "lists.example", "Desc": "Main lists"})
    session.make("TopicCreate", {"Title": "T", "SiteName": "Main", "Hidden": "F"})
    session.make("ListCreate", {"Name": "mylist", "Topic": "T", "Hidden": "F"})
    session.make("ListCreate", {"Name": "quietlist", "Topic": "T", "Hidden": "T"})
    session.make("PeopleCreate", {"Name": "Root", "Site": "Main", "EmailAddr": "root@example.org",
                                  "Password": "Hunter2", "ServerAdm": "T", "SiteAdmin": "F"})
    session.make("MemberCreate", {"List": "mylist", "EmailAddr": "ann@example.org", "MemberType": "normal",
                                  "Password": "old1"})
    session.make("DocCreate", {"Title": "welcome", "Language": "English", "DocType": "HELLO",
                               "Body": "Welcome aboard.", "NativTitle": "Welcome", "HdrAdd": "X-Doc: welcome",
                               "Author": "tester", "Site": "Main"})
    set_id = session.command("ann@example.org", "set mylist digest oldpw=Old1 pw=New2")
    wait_for_status(session.client, [set_id], "done", BOUND)
    asked = session.command("ann@example.org", "query mylist\nlists\nwhich")
    sent = session.command("Root Admin <root@example.org>",
                           "login hunter2\nsend welcome bob@example.org carol@example.net dave@example.com",
                           envelope="root@example.org")
    wait_for_status(session.client, [asked, sent], "done", BOUND)
    session.close()
    status, _, _ = console.finish()
    expect("exit status", status, 0)

    outmail = rows_of(folder, "outmail")
    replies = {}
    for row in outmail:
        if row["TYPE"] == "command-notify":
            to = [line for line in text(row["HDRALL"]).split("\n") if line.startswith("To: ")]
            replies.setdefault(to[0][4:] if to else "", []).append(text(row["BODY"]))
    expect("replies to ann", len(replies.get("ann@example.org", [])), 2)
    set_reply, asked_reply = sorted(replies["ann@example.org"], key=lambda body: "query" in body)
    expect_in("set reply", set_reply,
              "> set mylist digest oldpw=XXXXX pw=XXXXX\n\nYour subscription settings on mylist have been set as "
              "follows: \n\n * Set Subscription to 'digest' (text digest)\n * Set Password to 'XXXXX'")
    for part in ("* Your personal password is \"new2\"\n", "* Subscription type: digest\n",
                 "For topic: 'T' these lists are available:\n\nmylist\n\n",
                 "The email address 'ann@example.org' was found on these mailing lists:\n    * mylist"):
        expect_in("query, lists and which", asked_reply, part)
    if "quietlist" in asked_reply:
        raise Failed("a hidden list is shown")

    member = [row for row in rows_of(folder, "members") if row["EMAILADDR"].strip() == "ann@example.org"]
    expect("ann's settings", (member[0]["SUBTYPE"].strip(), member[0]["PASSWORD"].strip()), ("digest", "new2"))
    inmail = {str(row["MESSAGEID"]).strip(): row for row in rows_of(folder, "inmail")}
    expect("stored set line", text(inmail[set_id]["BODY"]), "set mylist digest oldpw=XXXXX pw=XXXXX")
    stored_commands = repr(rows_of(folder, "inmail")).lower()
    for secret in ("old1", "new2", "hunter2"):
        if secret in stored_commands:
            raise Failed(f"{secret!r} is stored in a command message")

    documents = sorted((row for row in outmail if row["TYPE"] == "send-document"), key=lambda row: row["MESSAGEID"])
    expect("documents", len(documents), 3)
    for row, to in zip(documents, ("bob@example.org", "carol@example.net", "dave@example.com")):
        header = text(row["HDRALL"])
        for line in ('From: "Tovel Pendrake" <tovel@lists.example>', 'Reply-To: "Root Admin" <root@example.org>',
                     "To: " + to, "Subject: Welcome", "X-Doc: welcome"):
            expect_in("document header", header, line)
        expect("document body", text(row["BODY"]), "Welcome aboard.")
    expect_in("send reply", "\n".join(replies.get("root@example.org", [])),
              "The document 'welcome' was sent to the following addresses:\n\n * bob@example.org\n"
              " * carol@example.net\n * dave@example.com\n\n" + "-" * 72 +
              "\n\nFor your information, here is a copy of that document:\n\nFrom: Root Admin <root@example.org>\n"
              "Subject: Welcome\n\nWelcome aboard.")
    shutil.rmtree(folder, ignore_errors=True)


run_scenario(globals(), SCENARIO)
