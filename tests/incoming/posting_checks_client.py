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
import re

from incoming_rows import create, main_site, posting
from incoming_server import Failed, Server, expect, expect_in, run_from_arguments

MEMBER_PASSWORD = "Open5word"


def post(client, list_name, body, subject="hello"):
    return posting(client, f"{list_name}@lists.example", subject, body, Type="unknown")


def text(value):
    return str(value).replace("\r\n", "\n").strip()


def scenario_posting_checks():
    with Server("posting_checks") as server:
        client = server.client
        main_site(client)
        expect("news", create(client, "ListCreate", {"Name": "news", "Topic": "T", "PostPass": "1",
                                                    "MaxQuoting": "2", "MaxMessSiz": "10"}), "TRUE")
        expect("held", create(client, "ListCreate", {"Name": "held", "Topic": "T", "Moderated": "all", "PostPass": "1",
                                                    "RelPending": "1", "RelHour": "9", "MaxMessSiz": "10"}), "TRUE")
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
        console = server.stop()

        outmail = server.table("outmail")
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
        held = server.table("moderate")
        expect("held rows", len(held), 1)
        expect("held list", text(held[0]["LIST"]), "held")
        expect("held status", text(held[0]["STATUS"]), "new")
        if not re.fullmatch(r"\d{8}0900", text(held[0]["AUTOAPDATE"])):
            raise Failed(f"approval time {held[0]['AUTOAPDATE']!r}")
        expect("nothing archived from the held list",
               [text(row["LIST"]) for row in server.table("messages")], ["news"])

        # The password reaches neither the list, the archive nor a transcript.
        inmail = {text(row["MESSAGEID"]): row for row in server.table("inmail")}
        kept = repr(delivered) + repr(notices) + repr(server.table("messages")) + console
        kept += "".join(text(inmail[i]["TRANSACT"]) for i in postings)
        kept += "".join(text(inmail[i]["BODY"]) for i in postings[:2])
        if MEMBER_PASSWORD.lower() in kept.lower():
            raise Failed("the member's password is kept in the clear")


run_from_arguments(globals())
