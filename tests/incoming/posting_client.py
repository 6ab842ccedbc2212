# List postings as an administrator meets them: a started server with a
# site, a list and members made over a WCP session; postings queued as
# inmail rows; and what they leave: one outmail row of type "list" for the
# receiving members, with a header block equal to a golden text (Date and
# Message-Id masked), one archive row and one log row; a refusal as one
# stored server message to its poster.
#
#   posting_client.py TOVEL DATABASE_MAKER SCENARIO
#
# Exit status 0 when the scenario held; otherwise the first difference is
# printed and the status is 1.
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from console_reader import ConsoleReader, free_port  # noqa: E402
from wcp_peer import Failed, expect, expect_in, logged_in_once_listening, read_to_end, run_scenario, say  # noqa: E402
from wcp_peer import run_statement as run  # noqa: E402

TOVEL, MAKER, SCENARIO = os.path.abspath(sys.argv[1]), sys.argv[2], sys.argv[3]
PASSWORD = "posting-secret-7"
BOUND = 60
RUNNING = "Tovel Pendrake is now running."

GOLDEN_HEADER = (
    "From: Ann Example <ann@example.org>\r\n"
    "Subject: [news] hello\r\n"
    "List-Unsubscribe: <mailto:leave-news-$subst('Recip.MemberIDChar')@lists.example>\r\n"
    "Reply-To: \"Friends\" <news@lists.example>\r\n"
    "Date: <masked>\r\n"
    "Message-Id: <masked>\r\n"
    "To: \"Friends\" <news@lists.example>")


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


def attribute(client, builtin, key, column):
    run(client, f"%a = &{builtin}('{key}')")
    return run(client, f"print $a{{'{column}'}}")


def ids_of(client, statement):
    run(client, f"@r = {statement}")
    return [i for i in run(client, "print join(',', @r)").split(",") if i]


def wait_done(client, message_id):
    deadline = time.monotonic() + BOUND
    while attribute(client, "InMailAttribs", message_id, "Status") != "done":
        if time.monotonic() > deadline:
            raise Failed(f"row {message_id} not done")
        time.sleep(0.2)


def post(client, sender, subject, body="Hi all\n"):
    message_id = create(client, "InMailCreate", {
        "To": "news@lists.example", "Status": "new", "ByEmail": "T", "Priority": "1",
        "HdrFromSpc": sender, "HdrFrom": f"Ann Example <{sender}>", "HdrSubject": subject,
        "HdrAll": f"From: Ann Example <{sender}>\nSubject: {subject}", "Body": body})
    wait_done(client, message_id)
    return message_id


def scenario_main_road():
    directory = tempfile.mkdtemp(prefix="tovel_posting_")
    try:
        os.symlink(TOVEL, os.path.join(directory, "tovel"))
        wcp_port = free_port()
        values = {"WCPPasswd": PASSWORD, "DbVersion": "41000", "DNSServer": "127.0.53.110", "Bind": "127.0.0.1",
                  "SmtpRecvPort": str(free_port()), "NntpRecvPort": str(free_port()),
                  "WcpRecvPort": str(wcp_port), "NoFastSendMail": "T"}
        subprocess.run([MAKER, directory, *[f"{k}={v}" for k, v in values.items()]], check=True, timeout=BOUND)
        server = ConsoleReader([os.path.join(directory, "tovel"), "start"], BOUND,
                               environment=dict(os.environ, TOVEL_PID_DIR=directory))
        server.until(RUNNING)
        client = logged_in_once_listening(wcp_port, PASSWORD.encode())
        expect("site", create(client, "SiteCreate", {"Name": "Main", "DomainName": "lists.example"}), "TRUE")
        expect("topic", create(client, "TopicCreate", {"Title": "T", "SiteName": "Main"}), "TRUE")
        expect("list", create(client, "ListCreate", {"Name": "news", "Topic": "T", "DescShort": "Friends",
                                                    "ListSubj": "T", "MaxMessSiz": "10"}), "TRUE")
        members = {}
        for address, columns in [("ann@example.org", {}), ("bob@example.org", {}),
                                 ("quiet@example.org", {"SubType": "nomail"}),
                                 ("gone@example.org", {"MemberType": "unsub"}),
                                 ("self@example.org", {"NoRepro": "T"})]:
            row = {"List": "news", "EmailAddr": address, "MemberType": "normal", "SubType": "mail", **columns}
            members[address] = create(client, "MemberCreate", row)

        posting = post(client, "ann@example.org", "hello")
        rows = ids_of(client, "&OutMailType('list')")
        expect("list rows", len(rows), 1)
        receiving = sorted([members[a] for a in ("ann@example.org", "bob@example.org", "self@example.org")])
        expect("recipients", attribute(client, "OutMailAttribs", rows[0], "ID_ToSend"), " ".join(receiving))
        expect("priority", attribute(client, "OutMailAttribs", rows[0], "Priority"), "3")
        expect("envelope", attribute(client, "OutMailAttribs", rows[0], "From"),
               "bounce-news-$subst('Recip.MemberIDChar')@lists.example")
        header = attribute(client, "OutMailAttribs", rows[0], "HdrAll")
        header = re.sub(r"Message-Id: <TOVEL-[^\r\n]*", "Message-Id: <masked>", header)
        header = re.sub(r"Date: [^\r\n]*", "Date: <masked>", header)
        expect("header block", header, GOLDEN_HEADER)
        expect("archive subject", attribute(client, "MessageAttribs", "1", "HdrSubject"), "hello")
        expect("archive key", attribute(client, "MessageAttribs", "1", "FirstLine"), "hiall")
        logs = ids_of(client, "&LogAll()")
        expect("log rows", len(logs), 1)
        expect_in("log body", attribute(client, "LogAttribs", logs[0], "Body"),
                  f"sent to 3 recipients.\r\n\r\nIncoming mail id: {posting}\r\nOutgoing mail id: {rows[0]}\r\n")

        # A refusal is one stored server message to its poster, nothing queued for the list.
        post(client, "ann@example.org", "big", "x" * 11264)
        refusals = ids_of(client, "&OutMailType('post-failed')")
        expect("refusals", len(refusals), 1)
        expect_in("refusal header", attribute(client, "OutMailAttribs", refusals[0], "HdrAll"),
                  "Subject: Re: big")
        expect("list rows after the refusal", len(ids_of(client, "&OutMailType('list')")), 1)
        post(client, "ann@example.org", "just fits", "x" * 11263)
        rows = ids_of(client, "&OutMailType('list')")
        expect("list rows after a posting of 11,263 bytes", len(rows), 2)
        # A NoRepro poster gets no copy of the posting.
        post(client, "self@example.org", "mine")
        rows = ids_of(client, "&OutMailType('list')")
        expect("list rows after the NoRepro posting", len(rows), 3)
        expect("recipients without the poster", attribute(client, "OutMailAttribs", rows[-1], "ID_ToSend"),
               " ".join(sorted([members["ann@example.org"], members["bob@example.org"]])))

        say(client, b"shutdown")
        read_to_end(client)
        status, out, err = server.finish()
        expect("exit status", status, 0)
    finally:
        shutil.rmtree(directory, ignore_errors=True)


run_scenario(globals(), SCENARIO)
