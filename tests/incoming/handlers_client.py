# Owner mail and auto-responders as an administrator meets them: a started
# server with sites, lists, members, documents and responders made over a WCP
# session; messages queued as inmail rows; and the outmail and log rows they
# leave, read back over the same session.
#
#   handlers_client.py TOVEL DATABASE_MAKER SCENARIO
#
# Scenarios: "handlers" (owner mail, responders told apart by domain, loop
# guards, "nothing", a missing document, notices, programs, the log) and
# "nolog" (configuration NoLog "T": the document goes out, no log row).
# Exit status 0 when the scenario held; otherwise the first difference is
# printed and the status is 1.
import os

from incoming_rows import attribute, create, ids_of, received
from incoming_server import Server, expect, expect_in, run_from_arguments


def rows_of_type(client, message_type):
    """The outmail rows of the type, each as (HdrAll, Body, ID_ToSend, Priority), line ends LF."""
    rows = []
    for row in ids_of(client, f"&OutMailType('{message_type}')"):
        rows.append(tuple(attribute(client, "OutMailAttribs", row, c).replace("\r\n", "\n")
                          for c in ("HdrAll", "Body", "ID_ToSend", "Priority")))
    return rows


def mail(client, to, sender, subject="hello", hdr_from=None, hdr_to=None, body="Please answer.\n"):
    """Queues one received message and waits until it is done."""
    hdr_from = sender if hdr_from is None else hdr_from
    hdr_to = to if hdr_to is None else hdr_to
    return received(client, {"To": to, "Priority": "5", "HdrFromSpc": sender, "HdrFrom": hdr_from, "HdrTo": hdr_to,
                             "HdrSubject": subject, "HdrAll": f"From: {hdr_from}\nTo: {hdr_to}\nSubject: {subject}",
                             "Body": body})


def two_sites_with_info(client):
    """Sites Alpha and Beta, each with a responder named info and its own document."""
    for site, domain in (("Alpha", "alpha.example"), ("Beta", "beta.example")):
        expect("site", create(client, "SiteCreate", {"Name": site, "DomainName": domain}), "TRUE")
        create(client, "DocCreate", {"Title": f"{site.lower()}-info", "Language": "English", "DocType": "HELLO",
                                     "Body": f"About {site}.", "NativTitle": f"{site} information",
                                     "Author": "x", "Site": site, "HdrAdd": f"X-Site: {site}"})
        expect("responder", create(client, "RespondCreate", {"EmailAddr": "info", "DocTitle": f"{site.lower()}-info",
                                                             "Site": site, "List": ""}), "TRUE")


def scenario_handlers():
    with Server("handlers") as server:
        client = server.client
        after = os.path.join(server.directory, "after.txt")
        two_sites_with_info(client)
        expect("topic", create(client, "TopicCreate", {"Title": "T", "SiteName": "Alpha"}), "TRUE")
        for name in ("mylist", "quiet"):
            expect("list", create(client, "ListCreate", {"Name": name, "Topic": "T"}), "TRUE")
        owners = [create(client, "MemberCreate", {"List": "mylist", "EmailAddr": f"owner{n}@example.org",
                                                  "MemberType": t, "RcvAdmMail": "T"})
                  for n, t in ((1, "normal"), (2, "confirm"), (3, "normal"))]
        create(client, "MemberCreate", {"List": "mylist", "EmailAddr": "plain@example.org", "RcvAdmMail": "F"})
        create(client, "MemberCreate", {"List": "quiet", "EmailAddr": "plain@example.org", "RcvAdmMail": "F"})
        create(client, "RespondCreate", {"EmailAddr": "echo", "DocTitle": "alpha-info", "Site": "Alpha"})
        create(client, "RespondCreate", {"EmailAddr": "silent", "DocTitle": "nothing", "Site": "Alpha",
                                         "Notify": "watch1@example.org\nwatch2@example.org",
                                         "PgmAfter": f"echo after >> {after}"})
        create(client, "RespondCreate", {"EmailAddr": "lost", "DocTitle": "no-such-document", "Site": "Alpha"})

        # Owner mail: one row for the three owners, whatever their MemberType.
        mail(client, "mylist-owner@alpha.example", "ann@example.org", "For the owners")
        forwarded = rows_of_type(client, "owner-mail")
        expect("owner rows", len(forwarded), 1)
        header, body, ids, priority = forwarded[0]
        expect("owner ids", ids, " ".join(owners))
        expect("owner priority", priority, "6")
        expect_in("owner header", header, "\nResent-from: tovel@alpha.example\nResent-to: $subst('recip.emailaddr')\n"
                                          "From: ann@example.org\nTo: mylist-owner@alpha.example\n")
        expect("owner header start", header.startswith("Resent-date: "), True)
        expect("owner body", body, "MAIL FORWARDED TO MYLIST MAILING LIST OWNER\n\nPlease answer.\n")
        expect("owner envelope", attribute(client, "OutMailAttribs", ids_of(client, "&OutMailType('owner-mail')")[0],
                                           "From"), "tovel-admin@alpha.example")
        # No owners: dropped without a reply.
        mail(client, "quiet-owner@alpha.example", "ann@example.org", "Anyone there")
        expect("owner rows after a list without owners", len(rows_of_type(client, "owner-mail")), 1)
        expect("no-owner replies", len(rows_of_type(client, "no-owner")), 0)

        # Same-named responders told apart by the To domain, and neither matching.
        mail(client, "info@lists.beta.example", "ann@example.org")
        answers = rows_of_type(client, "auto-responder")
        expect("answers", len(answers), 1)
        header, body, _, priority = answers[0]
        expect("answer body", body, "About Beta.")
        expect("answer priority", priority, "6")
        expect_in("answer header", header, "\nFrom: info@lists.beta.example\nReply-To: info@lists.beta.example\n"
                                           "To: ann@example.org\nSubject: Beta information\n")
        expect_in("answer extra header", header, "\nX-Site: Beta")
        mail(client, "info@other.example", "ann@example.org")
        failed = rows_of_type(client, "responder-failed")
        expect("no-match replies", len(failed), 1)
        expect("no-match body", failed[0][1],
               "Sorry, there are several auto-responders by this name, and the\ndomain name in your message did "
               "not match with any of them.\n\nAny of the following auto-responders would work:\n"
               "> info@ALPHA.EXAMPLE\n> info@BETA.EXAMPLE\n")
        expect_in("no-match subject", failed[0][0], "\nSubject: info auto-responder\n")
        expect("answers after no match", len(rows_of_type(client, "auto-responder")), 1)

        # The loop guards compare the stored addresses exactly.
        mail(client, "echo@alpha.example", "carl@example.org", hdr_from="echo@alpha.example")
        mail(client, "echo@alpha.example", "carl@example.org", hdr_to="carl@example.org")
        mail(client, "echo@alpha.example", "carl@example.org", hdr_to="Carl@example.org")
        for loop, reason in (("responder-loop2", "To From: header is same as the RCPT TO:"),
                             ("responder-loop1", "The To: header is the same as the MAIL FROM sender.")):
            replies = rows_of_type(client, loop)
            expect(loop, len(replies), 1)
            expect_in(f"{loop} reason", replies[0][1], reason)
            expect_in(f"{loop} header", replies[0][0], "\nFrom: \"Tovel Pendrake\" <tovel-admin@alpha.example>\n"
                                                       "Reply-To: \"Tovel Pendrake\" <tovel-admin@alpha.example>\n"
                                                       "To: carl@example.org\nSubject: Auto-responder loop detected\n")
        # A To header that differs in letter case only is no loop: the document goes out.
        expect("answers after the loops", len(rows_of_type(client, "auto-responder")), 2)

        # "nothing": no answer, but the notices and the program after it.
        silent = mail(client, "silent@alpha.example", "ann@example.org", "Who is there")
        notices = rows_of_type(client, "notify-responder")
        expect("notices", len(notices), 2)
        for notice, watcher in zip(notices, ("watch1@example.org", "watch2@example.org")):
            expect_in("notice recipient", notice[0], f"\nResent-to: {watcher}")
            expect_in("notice text", notice[1], "AUTO-RESPONDER NOTIFICATION\n\nThis email message is a notification "
                                                "that an auto-responder was used.\n\nAuto-responder name: silent\n"
                                                "Document name: \nEmail address of user: ann@example.org\n"
                                                "Tovel Server: tovel@alpha.example\n\n---\n\nPlease answer.\n")
        expect("answers after nothing", len(rows_of_type(client, "auto-responder")), 2)
        with open(after) as ran:
            expect("program after", ran.read(), f"after {silent}\n")

        # A missing document: the reply that says so, from the server address.
        mail(client, "lost@alpha.example", "ann@example.org")
        answers = rows_of_type(client, "auto-responder")
        expect("answers after the missing document", len(answers), 3)
        expect("missing document", answers[-1][1],
               "Sorry, the document for this auto-responder is missing or \nhas been deleted and cannot be sent to "
               "you.\n")
        expect_in("missing document sender", answers[-1][0], "\nReply-To: \"Tovel Pendrake\" <tovel@alpha.example>\n")

        # One log row per document sent (Beta's info and echo's answer).
        logs = ids_of(client, "&LogAll()")
        expect("log rows", len(logs), 2)
        expect("log source", attribute(client, "LogAttribs", logs[0], "Source"), "tovel autoresponder")
        expect("log referer", attribute(client, "LogAttribs", logs[0], "Referer"), "beta-info")
        expect_in("log title", attribute(client, "LogAttribs", logs[0], "Title"),
                  " sent to ann@example.org at ")
        expect("log title end", attribute(client, "LogAttribs", logs[0], "Title").endswith(" of 11 bytes"), True)
        expect("log site", attribute(client, "LogAttribs", logs[0], "Site"), "Beta")
        server.stop()


def scenario_nolog():
    with Server("handlers", {"NoLog": "T"}) as server:
        client = server.client
        two_sites_with_info(client)
        mail(client, "info@alpha.example", "ann@example.org")
        answers = rows_of_type(client, "auto-responder")
        expect("answers", len(answers), 1)
        expect("answer body", answers[0][1], "About Alpha.")
        expect("log rows", ids_of(client, "&LogAll()"), [])
        server.stop()


run_from_arguments(globals())
