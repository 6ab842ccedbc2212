# The checks and the moderation of list postings as a list owner meets them
# in a running server: lists and members made over a WCP session, postings
# queued one at a time with &InMailCreate, and the stored rows read after
# shutdown with python3-dbfread. A posting with the member's password goes
# out without it; its repeat and an over-quoting posting are each answered
# with one "post-failed" message; a posting to a moderated list becomes one
# moderate row with its approval time and one notice to the moderator; the
# password is in no row the list, the moderator or a transcript sees.
#
#   posting_checks_client.py TOVEL DATABASE_MAKER SCENARIO
#
# Exit status 0 when the scenario held; otherwise the first difference is
# printed and the status is 1.
import os
import re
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
PASSWORD = "checks-secret-7"
MEMBER_PASSWORD = "Open5word"
BOUND = 60
RUNNING = "Tovel Pendrake is now running."

made = 0


def create(client, builtin, columns):
    """A row from a hash of its own: the script language keeps every hash."""
    global made
    made += 1
    name = f"h{made}"
    for column, value in columns.items():
        text = value.replace("\\", "\\\\").replace('"', '\\"').replace("\n", "\\n")
        run(client, f"${name}{{'{column}'}} = \"{text}\"")
    return run(client, f"print &{builtin}(%{name})")


def post(client, list_name, body, subject="hello"):
    sender = "ann@example.org"
    message_id = create(client, "InMailCreate", {
        "To": f"{list_name}@lists.example", "Type": "unknown", "Status": "new", "ByEmail": "T", "Priority": "1",
        "HdrFromSpc": sender, "HdrFrom": f"Ann Example <{sender}>", "HdrSubject": subject,
        "HdrAll": f"From: Ann Example <{sender}>\nSubject: {subject}", "Body": body})
    wait_for_status(client, [message_id], "done", BOUND)
    return message_id


def table(directory, name):
    folder = os.path.join(directory, "db")
    for entry in os.listdir(folder):
        if entry.lower() == name + ".dbf":
            rows = dbfread.DBF(os.path.join(folder, entry), load=True, char_decode_errors="replace")
            return [{key.upper(): value for key, value in row.items()} for row in rows]
    raise Failed(f"no table {name} in {os.listdir(folder)}")


def text(value):
    return str(value).replace("\r\n", "\n").strip()


def scenario_checks():
    directory = tempfile.mkdtemp(prefix="tovel_posting_checks_")
    try:
        os.symlink(TOVEL, os.path.join(directory, "tovel"))
        wcp_port = free_port()
        values = {"WCPPasswd": PASSWORD, "DbVersion": "41000", "DNSServer": "127.0.53.150", "Bind": "127.0.0.1",
                  "SmtpRecvPort": str(free_port()), "NntpRecvPort": str(free_port()),
                  "WcpRecvPort": str(wcp_port), "NoFastSendMail": "T"}
        subprocess.run([MAKER, directory, *[f"{k}={v}" for k, v in values.items()]], check=True, timeout=BOUND)
        server = ConsoleReader([os.path.join(directory, "tovel"), "start"], BOUND,
                               environment=dict(os.environ, TOVEL_PID_DIR=directory))
        server.until(RUNNING)
        client = logged_in_once_listening(wcp_port, PASSWORD.encode())
        expect("site", create(client, "SiteCreate", {"Name": "Main", "DomainName": "lists.example"}), "TRUE")
        expect("topic", create(client, "TopicCreate", {"Title": "T", "SiteName": "Main"}), "TRUE")
        expect("news", create(client, "ListCreate", {"Name": "news", "Topic": "T", "PostPass": "1",
                                                    "MaxQuoting": "2", "MaxMessSiz": "10"}), "TRUE")
        expect("held", create(client, "ListCreate", {"Name": "held", "Topic": "T", "Moderated": "all",
                                                    "PostPass": "1", "RelPending": "1", "RelHour": "9", "MaxMessSiz": "10"}),
               "TRUE")
        member = {"EmailAddr": "ann@example.org", "MemberType": "normal", "SubType": "mail",
                  "Password": MEMBER_PASSWORD}
        create(client, "MemberCreate", {"List": "news", **member})
        create(client, "MemberCreate", {"List": "held", **member})
        moderator = create(client, "MemberCreate", {"List": "held", "EmailAddr": "mod@example.org",
                                                    "MemberType": "normal", "SubType": "nomail",
                                                    "NotifySubm": "T"})

        postings = [post(client, "news", "Hello all\nopen5WORD\n"),
                    post(client, "news", "Hello all\nOPEN5word\n", "again"),
                    post(client, "news", "> one\n> two\n\n> three\n" + MEMBER_PASSWORD + "\n", "quoting"),
                    post(client, "held", "Please approve\n" + MEMBER_PASSWORD + "\n", "for approval")]
        say(client, b"shutdown")
        read_to_end(client)
        status, out, err = server.finish()
        expect("exit status", status, 0)

        outmail = table(directory, "outmail")
        delivered = [row for row in outmail if row["TYPE"] == "list"]
        expect("list rows", len(delivered), 1)
        expect("delivered body", text(delivered[0]["BODY"]), "Hello all")
        refusals = [row for row in outmail if row["TYPE"] == "post-failed"]
        expect("refusals", len(refusals), 2)
        expect_in("repeat refused", text(refusals[0]["HDRALL"]), "Subject: Re: again")
        expect_in("repeat reply", text(refusals[0]["BODY"]),
                  "because the first line of the message is identical\nto a message you sent to news recently.")
        expect_in("quoting refused", text(refusals[1]["HDRALL"]), "Subject: Re: quoting")
        expect_in("quoting reply", text(refusals[1]["BODY"]), "You quoted 3 lines")

        notices = [row for row in outmail if row["TYPE"] == "owner-moderated-posting"]
        expect("notices", len(notices), 1)
        # The queue may have tried the row already: its ids move to the columns of their outcome.
        expect("notice recipients", " ".join(text(notices[0][column]) for column in
                                             ("ID_TOSEND", "ID_TRANS", "ID_SUCCESS", "ID_UNREACH", "ID_SERIOUS")
                                             if notices[0][column]), moderator)
        expect_in("notice subject", text(notices[0]["HDRALL"]), "Subject: held moderated message")
        expect_in("notice commands", text(notices[0]["BODY"]), "   moderate approve 1\n")
        held = table(directory, "moderate")
        expect("held rows", len(held), 1)
        expect("held list", text(held[0]["LIST"]), "held")
        expect("held status", text(held[0]["STATUS"]), "new")
        if not re.fullmatch(r"\d{8}0900", text(held[0]["AUTOAPDATE"])):
            raise Failed(f"approval time {held[0]['AUTOAPDATE']!r}")
        expect("nothing archived from the held list",
               [text(row["LIST"]) for row in table(directory, "messages")], ["news"])

        # The password reaches neither the list, the archive nor a transcript.
        inmail = {text(row["MESSAGEID"]): row for row in table(directory, "inmail")}
        kept = repr(delivered) + repr(notices) + repr(table(directory, "messages")) + out + err
        kept += "".join(text(inmail[i]["TRANSACT"]) for i in postings)
        kept += "".join(text(inmail[i]["BODY"]) for i in postings[:2])
        if MEMBER_PASSWORD.lower() in kept.lower():
            raise Failed("the member's password is kept in the clear")
    finally:
        shutil.rmtree(directory, ignore_errors=True)


run_scenario(globals(), SCENARIO)
