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

from incoming_rows import command, create, main_site, wait_for_status
from incoming_server import BOUND, Server, expect, expect_in, run_from_arguments


def mail(client, sender, body):
    """A command message whose From column names the sender too."""
    return command(client, sender, body, HdrFrom=sender)


def text(value):
    return (value or "").strip() if isinstance(value, str) else str(value)


def scenario_membership():
    with Server("subscribe") as server:
        client = server.client
        runs = os.path.join(server.directory, "after-unsub.txt")
        main_site(client)
        create(client, "ListCreate", {"Name": "open", "Topic": "T", "NoConfirm": "T", "ConfUnsub": "0",
                                      "PgmUnsub2": f"echo $MESSAGEID >> {runs}"})
        create(client, "ListCreate", {"Name": "closed", "Topic": "T", "Security": "closed"})
        create(client, "ListCreate", {"Name": "priv", "Topic": "T", "Security": "private"})
        create(client, "MemberCreate", {"EmailAddr": "owner@example.org", "List": "priv", "MemberType": "normal",
                                        "RcvAdmMail": "T"})
        create(client, "MemberCreate", {"EmailAddr": "carl@example.org", "List": "open", "MemberType": "normal"})
        create(client, "MemberCreate", {"EmailAddr": "ann@example.org", "List": "closed", "MemberType": "unsub"})
        ids = [mail(client, "ann@example.org", 'subscribe open "Ann Smith"'),
               mail(client, "ann@example.org", "subscribe closed"),
               mail(client, "bob@example.org", "subscribe priv quiet"),
               mail(client, "carl@example.org", "unsubscribe open"),
               mail(client, "dave@example.org", "unsubscribe open")]
        wait_for_status(client, ids, "done", BOUND)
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


run_from_arguments(globals())
