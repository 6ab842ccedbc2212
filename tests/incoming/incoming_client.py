# Incoming mail as an administrator meets it: a server started over a
# database that the maker built, inmail rows made over a WCP session, and
# what becomes of them: "done" rows, one "no-user" reply for a sender and
# none without one, received text without password tags and merge markers,
# the statistics text, and rows left "new" with incoming processing off.
#
#   incoming_client.py TOVEL DATABASE_MAKER SCENARIO
#
# Exit status 0 when the scenario held; otherwise the first difference is
# printed and the status is 1.
import os
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from console_reader import ConsoleReader, free_port  # noqa: E402
from wcp_peer import Failed, expect, expect_in, logged_in_once_listening, read_to_end, run_scenario, say  # noqa: E402
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from incoming_rows import run, status_of, wait_for_status  # noqa: E402

TOVEL, MAKER, SCENARIO = os.path.abspath(sys.argv[1]), sys.argv[2], sys.argv[3]
PASSWORD = "incoming-secret-5"
BOUND = 60
RUNNING = "Tovel Pendrake is now running."
NOT_SENT = "Sending server messages is not available yet: type 'no-user'"


class Installation:
    def __init__(self):
        self.directory = tempfile.mkdtemp(prefix="tovel_incoming_")
        os.symlink(TOVEL, os.path.join(self.directory, "tovel"))
        self.wcp_port = free_port()
        values = {"WCPPasswd": PASSWORD, "DbVersion": "41000", "DNSServer": "127.0.53.85", "Bind": "127.0.0.1",
                  "SmtpRecvPort": str(free_port()), "NntpRecvPort": str(free_port()),
                  # The replies are read as stored rows: none goes out from memory.
                  "WcpRecvPort": str(self.wcp_port), "NoFastSendMail": "T"}
        subprocess.run([MAKER, self.directory, *[f"{k}={v}" for k, v in values.items()]], check=True, timeout=BOUND)

    def start(self, *words):
        return ConsoleReader([os.path.join(self.directory, "tovel"), *words, "start"], BOUND,
                             environment=dict(os.environ, TOVEL_PID_DIR=self.directory))

    def remove(self):
        shutil.rmtree(self.directory, ignore_errors=True)


rows_made = 0


def create_row(client, columns):
    """A row from a hash of its own: the script language keeps every hash."""
    global rows_made
    rows_made += 1
    name = f"row{rows_made}"
    for column, value in columns.items():
        run(client, f"${name}{{'{column}'}} = {value}")
    return run(client, f"print &InMailCreate(%{name})")


def shut_down(client, server, installation):
    say(client, b"shutdown")
    read_to_end(client)
    status, out, err = server.finish()
    expect("exit status", status, 0)
    installation.remove()
    return out + err


def scenario_processing():
    installation = Installation()
    server = installation.start()
    server.until(RUNNING)
    client = logged_in_once_listening(installation.wcp_port, PASSWORD.encode())
    run(client, "$q = \"'\"")
    tagged = ("'pw $subst(' . $q . 'Member.Password' . $q . ') r $subst(' . $q . 'recip.password' . $q ."
              " ') <!-- MERGE x -->'")
    with_sender = create_row(client, {"To": "'Nobody@lists.example'", "Status": "'new'", "ByEmail": "'T'",
                                      "HdrFromSpc": "'ann@example.org'",
                                      "HdrAll": "'Subject: hello'", "Body": tagged, "HdrSubject": tagged})
    without_sender = create_row(client, {"To": "'nobody@lists.example'", "Status": "'new'", "ByEmail": "'F'",
                                         "Body": tagged})
    expect("ids", (with_sender, without_sender), ("1", "2"))
    wait_for_status(client, ["1", "2"], "done", BOUND)
    run(client, "%a = &InMailAttribs('1')")
    expect("received body", run(client, "print $a{'Body'}"), "pw  r  <!-- x -->")
    expect("received subject", run(client, "print $a{'HdrSubject'}"), "pw  r  <!-- x -->")
    run(client, "%a = &InMailAttribs('2')")
    expect_in("WCP-made body", run(client, "print $a{'Body'}"), "<!-- MERGE x -->")
    expect_in("statistics", run(client, "print &StatsAll()"),
              "Mail sent to an unknown address: 2\nTotal incoming messages processed (all types): 2\n========\n"
              "Status of currently processing incoming messages:\n---\n")
    run(client, "@r = &OutMailType('no-user')")
    stored = run(client, "print join(',', @r)")
    console = shut_down(client, server, installation)
    # One reply for the sender: an outmail row once server messages can be
    # stored, until then the notice that it could not be sent.
    replies = len([r for r in stored.split(",") if r]) + console.count(NOT_SENT)
    if replies != 1:
        raise Failed(f"no-user replies: {replies} (rows {stored!r}) in\n{console}")
    if console.count(NOT_SENT) == 1:
        expect_in("reply address", console, NOT_SENT + " to 'ann@example.org'")
    expect_in("console", console, "Incoming mail processing has finished.")


def scenario_noincoming():
    installation = Installation()
    server = installation.start("noincoming")
    server.until(RUNNING)
    client = logged_in_once_listening(installation.wcp_port, PASSWORD.encode())
    row = create_row(client, {"To": "'nobody@lists.example'", "Status": "'new'", "HdrFromSpc": "'ann@example.org'"})
    # Longer than the running thread's flag test and start delay together.
    time.sleep(8)
    expect("status with incoming off", status_of(client, row), "new")
    console = shut_down(client, server, installation)
    expect_in("console", console, "Incoming mail processing is turned off.")


def scenario_classify():
    """Mail to the help, digest and personal leave addresses is stored back
    with its command text; a posting quoting the trace gets a "bad-post"
    notice and is not a posting."""
    installation = Installation()
    server = installation.start()
    server.until(RUNNING)
    client = logged_in_once_listening(installation.wcp_port, PASSWORD.encode())
    for statement in ["$s{'Name'} = 'Main'", "$s{'DomainName'} = 'lists.example'", "&SiteCreate(%s)",
                      "$t{'Title'} = 'T'", "$t{'SiteName'} = 'Main'", "$t{'Hidden'} = 'F'", "&TopicCreate(%t)",
                      "$l{'Name'} = 'mylist'", "$l{'Topic'} = 'T'", "&ListCreate(%l)"]:
        run(client, statement)
    sent = {"help": ("help@lists.example", "help"),
            "digest": ("mylist-digest@lists.example", "set digest"),
            # A wrong check leaves the command to the sender.
            "leave": ("leave-mylist-5QQQQQQQQ@lists.example", "unsubscribe")}
    ids = {}
    for name, (to, _) in sent.items():
        ids[name] = create_row(client, {"To": f"'{to}'", "Status": "'new'", "ByEmail": "'T'",
                                        "HdrFromSpc": "'ann@example.org'", "HdrAll": "'Subject: please'",
                                        "Body": "'thanks'"})
    traced = create_row(client, {"To": "'mylist@lists.example'", "Status": "'new'", "ByEmail": "'T'",
                                 "HdrFromSpc": "'ann@example.org'", "HdrAll": "'Subject: re'",
                                 "Body": "'> Message-Id: <TOVEL-12-3>'"})
    wait_for_status(client, [*ids.values(), traced], "done")
    for name, (to, command) in sent.items():
        run(client, f"%a = &InMailAttribs('{ids[name]}')")
        body = run(client, "print $a{'Body'}").replace("\r\n", "\n")
        local_part = to.split("@")[0].lower()
        expect(f"{name} body", body,
               f"# Mail sent to {local_part} was converted to these commands: \n{command}\nend\n\n"
               "# This is the text of the message that triggered the action:\n\nSubject: please\n\nthanks")
        expect(f"{name} subject", run(client, "print $a{'HdrSubject'}"), "")
    run(client, f"%a = &InMailAttribs('{traced}')")
    expect("traced list", run(client, "print $a{'List'}"), "mylist")
    expect_in("traced transcript", run(client, "print $a{'Transact'}"),
              "Found Message-Id in body of list posting, so informing sender (ann@example.org)")
    run(client, "@r = &OutMailType('bad-post')")
    rows = [r for r in run(client, "print join(',', @r)").split(",") if r]
    expect("bad-post rows", len(rows), 1)
    run(client, f"%o = &OutMailAttribs('{rows[0]}')")
    expect_in("bad-post body", run(client, "print $o{'Body'}"), "Your message posting was rejected because")
    console = shut_down(client, server, installation)
    expect_in("console", console, "Incoming mail processing has finished.")


run_scenario(globals(), SCENARIO)
