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
import time

from incoming_rows import attribute, create, create_from_expressions, ids_of, literal, main_site, run, status_of
from incoming_rows import wait_for_status
from incoming_server import BOUND, Failed, Server, expect, expect_in, run_from_arguments

def scenario_processing():
    with Server("incoming") as server:
        client = server.client
        run(client, "$q = \"'\"")
        tagged = ("'pw $subst(' . $q . 'Member.Password' . $q . ') r $subst(' . $q . 'recip.password' . $q ."
                  " ') <!-- MERGE x -->'")
        with_sender = create_from_expressions(client, "InMailCreate", {
            "To": literal("Nobody@lists.example"), "Status": literal("new"), "ByEmail": literal("T"),
            "HdrFromSpc": literal("ann@example.org"), "HdrAll": literal("Subject: hello"), "Body": tagged,
            "HdrSubject": tagged})
        without_sender = create_from_expressions(client, "InMailCreate", {
            "To": literal("nobody@lists.example"), "Status": literal("new"), "ByEmail": literal("F"), "Body": tagged})
        expect("ids", (with_sender, without_sender), ("1", "2"))
        wait_for_status(client, ["1", "2"], "done", BOUND)
        expect("received body", attribute(client, "InMailAttribs", "1", "Body"), "pw  r  <!-- x -->")
        expect("received subject", attribute(client, "InMailAttribs", "1", "HdrSubject"), "pw  r  <!-- x -->")
        expect_in("WCP-made body", attribute(client, "InMailAttribs", "2", "Body"), "<!-- MERGE x -->")
        expect_in("statistics", run(client, "print &StatsAll()"),
                  "Mail sent to an unknown address: 2\nTotal incoming messages processed (all types): 2\n========\n"
                  "Status of currently processing incoming messages:\n---\n")
        # One reply, to the sender; the row without a sender gets none.
        stored = ids_of(client, "&OutMailType('no-user')")
        if len(stored) != 1:
            raise Failed(f"no-user replies: rows {stored!r}")
        expect("reply address", attribute(client, "OutMailAttribs", stored[0], "E_ToSend"), "ann@example.org")
        console = server.stop()
        expect_in("console", console, "Incoming mail processing has finished.")


def scenario_noincoming():
    with Server("incoming", words=["noincoming"]) as server:
        client = server.client
        row = create(client, "InMailCreate", {"To": "nobody@lists.example", "Status": "new",
                                              "HdrFromSpc": "ann@example.org"})
        # Longer than the running thread's flag test and start delay together
        # (7 of the server's seconds), with room to spare at either speed.
        time.sleep(max(2.0, 8 / server.speed))
        expect("status with incoming off", status_of(client, row), "new")
        console = server.stop()
        expect_in("console", console, "Incoming mail processing is turned off.")


def scenario_classify():
    """Mail to the help, digest and personal leave addresses is stored back
    with its command text; a posting quoting the trace gets a "bad-post"
    notice and is not a posting."""
    with Server("incoming") as server:
        client = server.client
        main_site(client)
        create(client, "ListCreate", {"Name": "mylist", "Topic": "T"})
        sent = {"help": ("help@lists.example", "help"),
                "digest": ("mylist-digest@lists.example", "set digest"),
                # A wrong check leaves the command to the sender.
                "leave": ("leave-mylist-5QQQQQQQQ@lists.example", "unsubscribe")}
        ids = {}
        for name, (to, _) in sent.items():
            ids[name] = create(client, "InMailCreate", {"To": to, "Status": "new", "ByEmail": "T",
                                                        "HdrFromSpc": "ann@example.org", "HdrAll": "Subject: please",
                                                        "Body": "thanks"})
        traced = create(client, "InMailCreate", {"To": "mylist@lists.example", "Status": "new", "ByEmail": "T",
                                                 "HdrFromSpc": "ann@example.org", "HdrAll": "Subject: re",
                                                 "Body": "> Message-Id: <TOVEL-12-3>"})
        wait_for_status(client, [*ids.values(), traced], "done", BOUND)
        for name, (to, command) in sent.items():
            body = attribute(client, "InMailAttribs", ids[name], "Body").replace("\r\n", "\n")
            local_part = to.split("@")[0].lower()
            expect(f"{name} body", body,
                   f"# Mail sent to {local_part} was converted to these commands: \n{command}\nend\n\n"
                   "# This is the text of the message that triggered the action:\n\nSubject: please\n\nthanks")
            expect(f"{name} subject", attribute(client, "InMailAttribs", ids[name], "HdrSubject"), "")
        expect("traced list", attribute(client, "InMailAttribs", traced, "List"), "mylist")
        expect_in("traced transcript", attribute(client, "InMailAttribs", traced, "Transact"),
                  "Found Message-Id in body of list posting, so informing sender (ann@example.org)")
        rows = ids_of(client, "&OutMailType('bad-post')")
        expect("bad-post rows", len(rows), 1)
        expect_in("bad-post body", attribute(client, "OutMailAttribs", rows[0], "Body"),
                  "Your message posting was rejected because")
        console = server.stop()
        expect_in("console", console, "Incoming mail processing has finished.")


run_from_arguments(globals())
