# The daily digests as their readers meet them, and what their bounces do:
# the whole server started a minute before midnight (its clock faked by
# libfaketime, running at real speed from 23:59:00 on Friday 5 January
# 2001), a list with one member for each of the index, the digest and the
# MIME digest, and one posting sent before midnight. Then:
#   - at 00:00 each member's mail exchanger (a sink) gets that member's
#     index, digest or MIME digest, sent from the member's own bounce
#     address with its keyed check;
#   - a bounce sent by SMTP to each of those envelope senders counts against
#     its member: each member's NumBounces reads 1 over WCP.
#
#   digest_scenario.py SCENARIO
import datetime
import email
import email.policy
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import LIST_DOMAIN, Run, Skipped, main, make_list, marked_posting, wait_until  # noqa: E402
from console_reader import faked_clock  # noqa: E402
from wcp_peer import Failed, expect  # noqa: E402

# Every process of the run starts its clock here; the server's first minute
# takes its start, the list and the posting.
FAKE_START = "@2001-01-05 23:59:00"
ARCHIVE_DAY = datetime.date(2001, 1, 5)
TITLE_DAY = "January 05, 2001"
# The minute to midnight, the digest task and the delivery, on a busy machine.
DIGEST_BOUND = 240
BOUNCE_BOUND = 60
# SubType -> what its reader gets: the subject's word and the content type.
FORMS = {"index": ("index", "text/plain"), "digest": ("digest", "text/plain"),
         "mimedigest": ("digest", "multipart/digest")}


class MidnightRun(Run):
    """A Run whose processes all read the faked clock."""

    def _environment(self):
        return faked_clock(super()._environment(), FAKE_START)


def member_column(run, member_id, column):
    run.wcp(f"%e2e_member = &MemberAttribs('{member_id}')")
    return run.wcp(f"print $e2e_member{{'{column}'}}").strip()


def set_sub_type(run, member_id, sub_type):
    run.wcp(f"%e2e_member = &MemberAttribs('{member_id}')")
    run.wcp(f"$e2e_member{{'SubType'}} = '{sub_type}'")
    expect(f"SubType {sub_type} set", run.wcp("print &MemberUpdate(%e2e_member)"), "TRUE")


def bounce(run, address):
    """A delivery status notice, as a mail exchanger returns one, to the address."""
    text = (f"From: MAILER-DAEMON@d1.e2e.example\r\nTo: {address}\r\n"
            "Subject: Undelivered Mail Returned to Sender\r\n\r\n"
            "The mail system: 550 5.1.1 mailbox unavailable\r\n")
    with run.smtp() as client:
        refused = client.sendmail("", [address], text.encode())
    if refused:
        raise Failed(f"the server refused the bounce to {address}: {refused}")


def scenario_digest_bounces():
    if faked_clock({}, FAKE_START) is None:
        raise Skipped("libfaketime is not installed")
    with MidnightRun() as run:
        news = make_list(run, members=3, member_columns={"SubType": "digest"})
        readers = dict(zip(FORMS, news.addresses))  # SubType -> address
        for sub_type, address in readers.items():
            if sub_type != "digest":
                set_sub_type(run, news.members[address], sub_type)
        poster = readers["digest"]
        with run.smtp() as client:
            refused = client.sendmail(poster, [news.address],
                                      marked_posting(poster, news.address, "Before midnight", "1", "digest", 3))
        if refused:
            raise Failed(f"the server refused the posting: {refused}")
        archived = wait_until("the posting archived", lambda: run.stable_rows("messages"), 60, pause=0.2)
        # A machine so slow that midnight came first would digest nothing today.
        expect("the posting's day", archived[0]["CREATED"], ARCHIVE_DAY)

        messages = run.sinks.wait_for(lambda got: len(got) >= len(FORMS), DIGEST_BOUND)
        by_recipient = {message["rcpt_tos"][0]: message for message in messages}
        expect("digest recipients", sorted(by_recipient), sorted(readers.values()))
        senders = {}
        for sub_type, address in readers.items():
            member_id = news.members[address]
            message = by_recipient[address]
            word, content_type = FORMS[sub_type]
            copy = email.message_from_bytes(message["data"], policy=email.policy.compat32)
            expect(f"{sub_type}: subject", copy["Subject"], f"news {word}: {TITLE_DAY}")
            expect(f"{sub_type}: content type", copy.get_content_type(), content_type)
            checked = f"bounce-news-{member_id}{run.address_check('news', member_id)}@{LIST_DOMAIN}"
            expect(f"{sub_type}: envelope sender", message["mail_from"], checked)
            senders[member_id] = message["mail_from"]

        for member_id, sender in senders.items():
            expect(f"member {member_id}'s bounces before", member_column(run, member_id, "NumBounces"), "0")
            bounce(run, sender)
        for member_id in senders:
            wait_until(f"member {member_id}'s bounce counted",
                       lambda: member_column(run, member_id, "NumBounces") == "1", BOUNCE_BOUND, pause=0.2)
        run.stop()
        run.expect_clean_console()


main(globals())
