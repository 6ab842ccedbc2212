# One list posting from outside to a thousand members: a site, a topic, a
# list (subject tag on, a header and a footer text, the footer naming each
# member's own leave address) and 1,000 members made over WCP; one posting
# sent with swaks to the SMTP port from a member. Then:
#   - the members' mail exchangers (the sinks) got exactly one copy each,
#     from that member's bounce address with its keyed check, in plain SMTP
#     after a HELO with the configured text;
#   - each copy's header block is the posting's, rewritten as a list
#     posting is (list headers, tagged subject, Reply-To and To of the list,
#     the Message-Id trace of that member), and its body is the posting
#     between the list's header and footer texts, merged for that member;
#   - the outgoing row ends "done" with 1,000 successes, the incoming row
#     "done", the archive and the log hold the posting;
#   - a member reads the posting from the list's group with nntplib.
#
#   posting_scenario.py SCENARIO
import collections
import email
import email.policy
import os
import re
import subprocess
import sys
import warnings

with warnings.catch_warnings():
    warnings.simplefilter("ignore", DeprecationWarning)
    import nntplib

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import HELO, Run, exchanger, main, make_list, wait_until  # noqa: E402
from console_reader import expect_order  # noqa: E402
from wcp_peer import Failed, expect, expect_in  # noqa: E402

MEMBERS = 1000
MEMBER_PASSWORD = "e2e-pw"
SUBJECT = "Re: RE: Weekly news"
# The list's tag, with the doubled reply marker taken out.
SENT_SUBJECT = "[news] RE: Weekly news"
ARCHIVED_SUBJECT = "RE: Weekly news"
BODY = ("Hello all,\n"
        "\n"
        "the meeting moves to Thursday.\n"
        ".a line that begins with a dot\n"
        "Regards\n")
HEADER_TEXT = "Club news, sent to all members"
FOOTER_TEXT = "To leave the list write to $subst('Email.Unsub')"
DESCRIPTION = "Club news"
DELIVERY_BOUND = 400
TIMESTAMP = r"\d{4}\.\d\d\.\d\d-\d\d\.\d\d\.\d\d"


def post(run, sender, to, subject, body):
    """swaks to the server's SMTP port: the server's answer to the end of the data."""
    done = subprocess.run(["swaks", "--server", f"127.0.0.1:{run.smtp_port}", "--from", sender, "--to", to,
                           "--helo", "poster.e2e.example", "--header", f"Subject: {subject}",
                           "--header", f"From: Poster <{sender}>", "--body", body],
                          capture_output=True, text=True, timeout=120)
    lines = done.stdout.splitlines()
    after_data = lines[lines.index(" -> .") + 1:] if " -> ." in lines else []
    if done.returncode != 0 or not after_data:
        raise Failed(f"swaks ended with {done.returncode}:\n{done.stdout}\n{done.stderr}")
    return after_data[0]


def attribute(run, builtin, key, column):
    run.wcp(f"%e2e_attribs = &{builtin}('{key}')")
    return run.wcp(f"print $e2e_attribs{{'{column}'}}")


def crlf(text):
    return re.sub(r"\r?\n", "\r\n", text)


def check_copies(run, news, poster, outmail_id, archived_body, messages):
    """One copy per member, each addressed and merged for that member."""
    counts = collections.Counter(address for message in messages for address in message["rcpt_tos"])
    expect("members with a copy", sorted(counts), sorted(news.addresses))
    expect("copies per member", set(counts.values()), {1})
    expect("transactions", len(messages), MEMBERS)
    stamps = set()
    for message in messages:
        address = message["rcpt_tos"][0]
        member_id = news.members[address]
        local, domain = address.split("@")
        check = run.address_check("news", member_id)
        what = f"the copy for {address}"
        expect(f"{what}: sink", message["sink"], exchanger(domain))
        # Plain SMTP: HELO with the configured text, no parameters.
        expect(f"{what}: HELO", (message["helo"], message["esmtp"]), (HELO, False))
        expect(f"{what}: parameters", message["mail_options"] + message["rcpt_options"], [])
        expect(f"{what}: envelope sender", message["mail_from"], f"bounce-news-{member_id}{check}@{news.site_domain}")
        data = message["data"]
        if b"$subst(" in data.lower():
            raise Failed(f"{what}: a merge tag is left:\n{data.decode('latin-1')}")
        copy = email.message_from_bytes(data, policy=email.policy.compat32)
        headers = {
            "From": f"Poster <{poster}>",
            "Subject": SENT_SUBJECT,
            "To": f'"{DESCRIPTION}" <{news.address}>',
            "Reply-To": f'"{DESCRIPTION}" <{news.address}>',
            "List-Unsubscribe": f"<mailto:leave-news-{member_id}{check}@{news.site_domain}>",
        }
        for name, value in headers.items():
            expect(f"{what}: {name}", copy.get_all(name), [value])
        # Only the full set of list headers has these; the poster's Return-Path
        # is never passed on.
        for name in ("List-Subscribe", "List-Owner", "Sender", "Return-Path"):
            expect(f"{what}: {name}", copy.get_all(name), None)
        expect_in(f"{what}: Received", copy["Received"], "from poster.e2e.example ([127.0.0.1]) by ")
        message_id = re.fullmatch(
            rf"<TOVEL-{member_id}{check}-{outmail_id}-({TIMESTAMP})--{re.escape(local)}#{re.escape(domain)}"
            rf"@{re.escape(news.site_domain)}>", copy["Message-Id"] or "")
        if message_id is None:
            raise Failed(f"{what}: Message-Id {copy['Message-Id']!r} is not the trace of member {member_id}")
        stamps.add(message_id.group(1))
        footer = FOOTER_TEXT.replace("$subst('Email.Unsub')", f"leave-news-{member_id}{check}@{news.site_domain}")
        body = data.split(b"\r\n\r\n", 1)[1].decode("latin-1")
        expect(f"{what}: body", body, crlf(HEADER_TEXT + "\n" + archived_body + "\n" + footer) + "\r\n")
    # One template for the posting, merged per member.
    expect("Message-Id time stamps", len(stamps), 1)


def check_rows(run, news, poster, outmail_id):
    outmail = [row for row in run.rows("outmail") if row["MESSAGEID"] == int(outmail_id)][0]
    expect("outgoing status", outmail["STATUS"], "done")
    expect("outgoing type", outmail["TYPE"], "list")
    expect("tries", outmail["SENDTRY"], 1)
    expect("successes", sorted((outmail["ID_SUCCESS"] or "").split()), sorted(news.members.values()))
    for column in ("ID_TOSEND", "ID_TRANS", "ID_UNREACH", "E_TOSEND", "E_TRANS", "E_UNREACH"):
        expect(f"outgoing {column}", outmail[column] or "", "")
    expect("outgoing envelope", outmail["FROM"], f"bounce-news-$subst('Recip.MemberIDChar')@{news.site_domain}")
    for entry in ("Successfully sent to 1000 out of 1000 remaining recipients (100%)",
                  "* 1000 successful recipients (100%)", "Done sending this message."):
        expect_in("outgoing transcript", outmail["TRANSACT"].replace("\r\n", "\n"), entry)
    incoming = run.rows("inmail")
    expect("incoming rows", [(row["STATUS"], row["TO"]) for row in incoming], [("done", news.address)])
    expect_order("incoming transcript", incoming[0]["TRANSACT"], [
        "1000 recipients found to receive this message immediately.",
        f"Message was queued for 1000 members using Outmail ID: {outmail_id}",
        "Saving message into archives", "Saved in archives with Message ID: ", "Saving log entry"])
    archive = run.rows("messages")
    expect("archive rows", [(row["LIST"], row["HDRSUBJECT"], str(row["MEMBERID"])) for row in archive],
           [("news", ARCHIVED_SUBJECT, news.members[poster])])
    if HEADER_TEXT in archive[0]["BODY"] or "$subst" in archive[0]["BODY"]:
        raise Failed(f"the archive keeps the list's texts:\n{archive[0]['BODY']}")
    logs = [row for row in run.rows("log") if row["SOURCE"] == "tovel list posting"]
    expect("log rows", len(logs), 1)
    size = len(incoming[0]["HDRALL"]) + len(incoming[0]["BODY"])
    if not re.fullmatch(rf"Message mailing to 1000 recipients of news at .+ of {size} bytes", logs[0]["TITLE"]):
        raise Failed(f"log title {logs[0]['TITLE']!r}")
    expect_order("log body", logs[0]["BODY"], [
        "Message mailing to news at ", " sent to 1000 recipients.\r\n\r\n",
        f"Incoming mail id: {incoming[0]['MESSAGEID']}\r\nOutgoing mail id: {outmail_id}\r\n\r\n",
        f"Archive message id: {archive[0]['MESSAGEID']}\r\n\r\n", f"Subject: {SUBJECT}\r\n",
        f"Author: Poster <{poster}>\r\n", f"Message byte size: {size} bytes"])
    return archive[0]


def check_news(run, news, poster, archive):
    """A member reads the posting as article number = archive id from group news,
    once the member row has a password (an empty one opens nothing)."""
    article_number = int(archive["MESSAGEID"])
    run.wcp(f"%e2e_poster = &MemberAttribs('{news.members[poster]}')")
    run.wcp(f"$e2e_poster{{'Password'}} = '{MEMBER_PASSWORD}'")
    expect("password set", run.wcp("print &MemberUpdate(%e2e_poster)"), "TRUE")
    with nntplib.NNTP("127.0.0.1", run.nntp_port, readermode=False, timeout=30) as reader:
        _, count, first, last, name = reader.group("news")
        expect("group", (count, first, last, name), (1, article_number, article_number, "news"))
        try:
            reader.article(article_number)
            raise Failed("a reader without credentials read the members' group")
        except nntplib.NNTPTemporaryError as refusal:
            expect_in("reading without credentials", str(refusal), "480 This group is only available to members.")
        try:
            reader.login(poster, "any")
            raise Failed("a wrong password logged in")
        except nntplib.NNTPTemporaryError as refusal:
            expect_in("a wrong password", str(refusal), "482 ")
    with nntplib.NNTP("127.0.0.1", run.nntp_port, readermode=False, timeout=30) as reader:
        reader.login(poster, MEMBER_PASSWORD)
        reader.group("news")
        _, info = reader.article(article_number)
    lines = [line.decode("latin-1") for line in info.lines]
    expect("article number", info.number, article_number)
    expect("article message id", info.message_id, f"<{article_number}@news>")
    blank = lines.index("")
    headers = email.message_from_string("\n".join(lines[:blank]) + "\n\n", policy=email.policy.compat32)
    expect("article Subject", headers["Subject"], ARCHIVED_SUBJECT)
    expect("article From", headers["From"], f"Poster <{poster}>")
    expect("article Newsgroups", headers["Newsgroups"], "news")
    expect("article Message-Id", headers["Message-Id"], f"<{article_number}@news>")
    text = "\n".join(lines[blank:]).strip("\n")
    expect("article body", text, BODY.strip("\n"))


def scenario_posting():
    with Run() as run:
        news = make_list(run, members=MEMBERS, list_columns={
            "ListSubj": "T", "DescShort": DESCRIPTION, "MessageHdr": HEADER_TEXT, "MessageFtr": FOOTER_TEXT})
        poster = news.addresses[7]
        answer = post(run, poster, news.address, SUBJECT, BODY)
        if not re.fullmatch(r"<-  250 \d+ Message accepted for delivery\.", answer):
            raise Failed(f"the answer to the data: {answer!r}")
        run.sinks.wait_for(lambda got: len(got) >= MEMBERS, DELIVERY_BOUND)
        run.wcp("@e2e_rows = &OutMailType('list')")
        outmail_ids = run.wcp("print join(',', @e2e_rows)").split(",")
        expect("outgoing rows", len(outmail_ids), 1)
        wait_until("the outgoing row done",
                   lambda: attribute(run, "OutMailAttribs", outmail_ids[0], "Status") == "done", 60, pause=0.5)
        archive = check_rows(run, news, poster, outmail_ids[0])
        check_copies(run, news, poster, outmail_ids[0], archive["BODY"], run.sinks.messages())
        check_news(run, news, poster, archive)
        run.stop()
        run.expect_clean_console()


main(globals())
