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
import re

from incoming_rows import attribute, create, ids_of, main_site, posting
from incoming_server import Server, expect, expect_in, run_from_arguments

GOLDEN_HEADER = (
    "From: Ann Example <ann@example.org>\r\n"
    "Subject: [news] hello\r\n"
    "List-Unsubscribe: <mailto:leave-news-$subst('Recip.MemberIDChar')@lists.example>\r\n"
    "Reply-To: \"Friends\" <news@lists.example>\r\n"
    "Date: <masked>\r\n"
    "Message-Id: <masked>\r\n"
    "To: \"Friends\" <news@lists.example>")


def post(client, sender, subject, body="Hi all\n"):
    return posting(client, "news@lists.example", subject, body, sender)


def scenario_posting():
    with Server("posting") as server:
        client = server.client
        main_site(client)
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

        server.stop()


run_from_arguments(globals())
