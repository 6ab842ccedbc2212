# Command mail as a newcomer meets it: the whole server started through
# `make run`, a list made over WCP whose subscriptions must be confirmed, and
# every message sent by SMTP to the server's own port and received by the
# sink of the sender's domain. What arrives is compared whole with the
# server's default texts (merge tags filled, personal addresses carrying the
# keyed check that the test computes from the database's AddressKey), and the
# member rows are read after each step.
#
#   command_mail.py SCENARIO     (CTest runs it as e2e.<scenario>)
import concurrent.futures
import datetime
import email.parser
import email.policy
import email.utils
import os
import smtplib
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402
from harness import DOMAINS, LIST_DOMAIN, Failed, Run, exchanger, make_list, wait_until  # noqa: E402
from wcp_peer import expect  # noqa: E402

LIST = "club"
PRODUCT = "Tovel Pendrake"
SERVER = f"tovel@{LIST_DOMAIN}"
ADMIN = f"tovel-admin@{LIST_DOMAIN}"
# Whatever the server sends comes well within this, on a machine busy with
# other tests too; a wait that runs out fails.
MAIL_BOUND = 120
# The list asks every new address to confirm, and an unsubscription of one's
# own address only when the list says so.
CONFIRMED_LIST = {"NoConfirm": "F", "ConfUnsub": "0"}


# -- the mail a newcomer sends and receives ------------------------------------
def send(run, sender, to, subject, body):
    """One message by SMTP to the server's port, accepted (250) or Failed."""
    lines = [f"From: {sender}", f"To: {to}", f"Subject: {subject}",
             f"Date: {email.utils.formatdate(localtime=True)}",
             f"Message-Id: {email.utils.make_msgid(domain=sender.partition('@')[2])}"]
    text = "\r\n".join(lines) + "\r\n\r\n" + body.replace("\n", "\r\n")
    try:
        with run.smtp() as client:
            refused = client.sendmail(sender, [to], text.encode())
    except (OSError, smtplib.SMTPException) as error:
        raise Failed(f"the server did not take the message to {to}: {error}")
    if refused:
        raise Failed(f"the server refused {to}: {refused}")


class Received:
    """One message a sink took: envelope, header lines and the body with LF line ends."""

    def __init__(self, record):
        self.sink = record["sink"]
        self.mail_from = record["mail_from"]
        self.rcpt_tos = record["rcpt_tos"]
        self.raw = record["data"].decode("latin-1")
        parsed = email.parser.Parser(policy=email.policy.compat32).parsestr(self.raw.replace("\r\n", "\n"))
        self.headers = parsed
        self.body = parsed.get_payload()

    def header(self, name):
        value = self.headers[name]
        if value is None:
            raise Failed(f"no {name} header in\n{self.raw}")
        return value


def mail_for(run, address):
    return [Received(record) for record in run.sinks.messages() if address in record["rcpt_tos"]]


def next_mail(run, address, seen):
    """The message that comes to address after the `seen` ones before it."""
    run.sinks.wait_for(lambda records: sum(address in r["rcpt_tos"] for r in records) > seen, MAIL_BOUND)
    return mail_for(run, address)[seen]


# -- what the server should have written ----------------------------------------
def expect_mail(mail, kind, to, sender, from_name, subject, body, envelope_from):
    """The whole of one server message: where it went, its header lines, its text."""
    expect("the sink it reached", mail.sink, exchanger(to.partition("@")[2]))
    expect("its recipients", mail.rcpt_tos, [to])
    expect("its envelope sender", mail.mail_from, envelope_from)
    expect("its type", mail.header("X-tovel-type"), kind)
    expect("its From", mail.header("From"), f'"{from_name}" <{sender}>')
    expect("its Reply-To", mail.header("Reply-To"), f'"{from_name}" <{sender}>')
    expect("its To", mail.header("To"), to)
    expect("its Subject", mail.header("Subject"), subject)
    if "$subst(" in mail.raw:
        raise Failed(f"a merge tag was left in\n{mail.raw}")
    # The SMTP client ends the last line; the server's text may end without one.
    expect(f"the text of the {kind} message", mail.body.rstrip("\n"), body.rstrip("\n"))


def table(run, name):
    return run.stable_rows(name, MAIL_BOUND)


def member_rows(run, address):
    return [row for row in table(run, "members")
            if row["EMAILADDR"].strip() == address and row["LIST"].strip() == LIST]


def member_row(run, address):
    rows = member_rows(run, address)
    if len(rows) != 1:
        raise Failed(f"{len(rows)} member rows for {address} on {LIST}")
    return rows[0]


def wait_for_member(run, address, member_type):
    """The member row once it has the type: the server may write it after the
    mail that tells of it has gone."""
    def typed():
        rows = member_rows(run, address)
        return rows[0] if len(rows) == 1 and rows[0]["MEMBERTYPE"].strip() == member_type else None
    return wait_until(f"{address} of type {member_type!r}", typed, MAIL_BOUND)


def stored_inmail(run):
    """The newest inmail row once processed: the message just sent, as the
    server's answers quote it (a personal address's mail is rewritten first)."""
    def done():
        rows = sorted(table(run, "inmail"), key=lambda row: row["MESSAGEID"])
        return rows[-1] if rows and (rows[-1]["STATUS"] or "").strip() == "done" else None
    return wait_until("the processed inmail row", done, MAIL_BOUND)


def confirmation_text(member_id, confirm_check, leave_check):
    # The default confirmation request, word for word: the answer goes to the
    # personal confirmation address, or to the server's confirmation address
    # with the ok code, which carries the member's check, on its subject line.
    return ("Please reply to this email message to confirm your subscription to\n" + LIST + ".\n\n"
            "Your email address has been entered for a subscription to the\n" + LIST +
            " mailing list. However, your new subscription requires\na confirmation that you received this email "
            "message and want\nto join this mailing list.\n\nIf you do not want to join, do nothing.  You will be "
            "automatically \nremoved.\n\n"
            "To confirm that you do want to join, simply reply to this message.\nMake sure that your message is "
            "addressed to\n" + f"tovel-confirm-{member_id}{confirm_check}@{LIST_DOMAIN}" +
            f"\nor send a message to tovel-confirm@{LIST_DOMAIN}\n"
            f"with the words \"ok {member_id}{leave_check}\" on its subject line.\n\n"
            "To unsubscribe immediately, you send an email message to\n" +
            f"leave-{LIST}-{member_id}{leave_check}@{LIST_DOMAIN}" + "\n")


def welcome_text(address, member_id, leave_check):
    return (f"You have been subscribed to {LIST} with the email address \n\"{address}\"\n\n"
            f"To unsubscribe, send a blank email to leave-{LIST}-{member_id}{leave_check}@{LIST_DOMAIN}\n\n")


def quoted(row):
    """A received message as the server's answers quote it."""
    return (row["HDRALL"] or "").replace("\r\n", "\n") + "\n\n" + (row["BODY"] or "").replace("\r\n", "\n")


def expect_day_of_run(what, day, first_day):
    if day not in {first_day, datetime.date.today()}:
        raise Failed(f"{what} {day!r} is not a day of the run")


def answer_address(mail):
    """Where a mail program sends the answer: the address of the Reply-To."""
    return mail.header("Reply-To").rpartition("<")[2].rstrip(">")


def member_envelope(run, member_id):
    """The envelope sender of mail merged for one member: its bounce address."""
    return f"bounce-message-{member_id}{run.address_check('message', member_id)}@{LIST_DOMAIN}"


def expect_request(run, request, address):
    """The confirmation request of a "confirm" row, whole; the member's id."""
    row = member_row(run, address)
    expect("the new row's type", row["MEMBERTYPE"].strip(), "confirm")
    member_id = str(row["MEMBERID"])
    confirm = run.address_check("confirm", member_id)
    leave = run.address_check(LIST, member_id)
    expect_mail(request, "confirm-request", address, f"tovel-confirm-{member_id}{confirm}@{LIST_DOMAIN}",
                f"{LIST} Confirmation from {PRODUCT}", f"Your confirmation is needed (ok {member_id}{leave})",
                confirmation_text(member_id, confirm, leave), member_envelope(run, member_id))
    return member_id


def expect_welcome(run, welcome, address, member_id):
    expect_mail(welcome, "hello", address, SERVER, PRODUCT, f"Re: {LIST}",
                welcome_text(address, member_id, run.address_check(LIST, member_id)), member_envelope(run, member_id))


# -- the scenarios -------------------------------------------------------------
def subscribe_and_confirm(run, newcomer, confirm_by, command_address):
    """subscribe mailed to a command address, the confirmation request, and
    the welcome after the answer that confirm_by(run, request, member_id)
    sends and whose return says how many messages came before the welcome;
    the member's id and the welcome."""
    send(run, newcomer, command_address, f"subscribe {LIST}", "")
    request = next_mail(run, newcomer, 0)
    member_id = expect_request(run, request, newcomer)
    welcome = next_mail(run, newcomer, confirm_by(run, request, member_id))
    expect_welcome(run, welcome, newcomer, member_id)
    return member_id, welcome


def no_more_mail(run, addresses, counts):
    """After a shutdown every message is either delivered or stored: nothing
    further went to these addresses, and none waits in the queue."""
    run.stop()
    for address in addresses:
        expect(f"the messages {address} received", len(mail_for(run, address)), counts[address])
    waiting = [(row["TYPE"], row["STATUS"]) for row in table(run, "outmail") if (row["STATUS"] or "").strip() != "done"]
    expect("messages left in the queue", waiting, [])


def scenario_subscribe_confirm_unsubscribe():
    """A new address subscribes at the list's request address, a wrong
    confirmation address is refused, the personal confirmation address of the
    request confirms, and unsubscribe sends the goodbye."""
    first_day = datetime.date.today()
    with Run() as run:
        made = make_list(run, members=3, name=LIST, list_columns=CONFIRMED_LIST)
        newcomer = f"newcomer@{DOMAINS[6]}"

        def reply_to_request(run, request, member_id):
            # A wrong letter in the check: refused, and the row stays as it is.
            address = answer_address(request)
            local, _, domain = address.partition("@")
            wrong = local[:-1] + ("A" if local[-1] != "A" else "B") + "@" + domain
            send(run, newcomer, wrong, "Re: " + request.header("Subject"), "yes, please\n")
            refusal = next_mail(run, newcomer, 1)
            expect_mail(refusal, "confirm-failed", newcomer, SERVER, PRODUCT, "Confirmation did not work",
                        "Sorry, your confirmation request did not work because you sent email to the\nwrong email "
                        "address.\n\nCheck your original confirmation request message, and make sure that\nyou "
                        "send email to exactly the address given in the From: address.\n\nIf you still cannot "
                        "confirm, try subscribing again.\n\n---\n\n" + "yes, please\n", f"tovel-admin@{LIST_DOMAIN}")
            expect("the row after the wrong address", member_row(run, newcomer)["MEMBERTYPE"].strip(), "confirm")
            # The answer a mail program makes: to the Reply-To, the request quoted.
            send(run, newcomer, address, "Re: " + request.header("Subject"),
                 "".join("> " + line + "\n" for line in request.body.splitlines()))
            return 2

        # The list's own command address.
        member_id, _ = subscribe_and_confirm(run, newcomer, reply_to_request, f"{LIST}-request@{LIST_DOMAIN}")
        row = wait_for_member(run, newcomer, "normal")
        expect_day_of_run("ConfirmDat", row["CONFIRMDAT"], first_day)

        send(run, newcomer, SERVER, f"unsubscribe {LIST}", "")
        goodbye = next_mail(run, newcomer, 3)
        command = stored_inmail(run)
        expect_mail(goodbye, "unsubscribed", newcomer, SERVER, PRODUCT, "Re: your unsubscribe request",
                    f"As you requested, you have been unsubscribed from '{LIST}'.\n\n---\n\n" + quoted(command),
                    ADMIN)
        row = wait_for_member(run, newcomer, "unsub")
        expect_day_of_run("DateUnsub", row["DATEUNSUB"], first_day)
        expect("the member id kept", str(row["MEMBERID"]), member_id)
        # The list's own members saw none of it; no command reply was sent, for
        # no command added a part to one.
        no_more_mail(run, [newcomer, *made.addresses], {newcomer: 4, **{a: 0 for a in made.addresses}})


def scenario_leave_address_confirmed():
    """Confirmed by the request's subject, with its checked ok code, sent to
    the server's plain confirmation address; then the leave address of the
    welcome, on a list
    that asks for every unsubscription to be confirmed, and the answer to
    that request."""
    first_day = datetime.date.today()
    with Run() as run:
        make_list(run, members=2, name=LIST, list_columns={**CONFIRMED_LIST, "ConfUnsub": "1"})
        newcomer = f"joiner@{DOMAINS[12]}"

        def ok_in_subject(run, request, member_id):
            send(run, newcomer, f"tovel-confirm@{LIST_DOMAIN}", "Re: " + request.header("Subject"), "")
            return 1

        member_id, welcome = subscribe_and_confirm(run, newcomer, ok_in_subject, SERVER)
        wait_for_member(run, newcomer, "normal")

        leave = welcome.body.split("send a blank email to ")[1].split("\n")[0]
        send(run, newcomer, leave, "", "")
        request = next_mail(run, newcomer, 2)
        command = stored_inmail(run)
        ok = f"ok {member_id}{run.address_check(LIST, member_id)}"
        expect_mail(request, "unsub-conf-req", newcomer, f"unsubscribe-confirm@{LIST_DOMAIN}", PRODUCT,
                    f"Your confirmation is needed ({ok})",
                    f"Your email address '{newcomer}' has been submitted to be\nunsubscribed from the '{LIST}' "
                    "mailing list.\n\nThis unsubscribe command requires your confirmation that you want to be\n"
                    "unsubscribed.\n\nTo confirm that you do want to unsubscribe, reply to this message so that\n"
                    f"the words \"{ok}\" appear somewhere on the subject line.\n\n"
                    f"Make sure that your reply message is addressed to\nunsubscribe-confirm@{LIST_DOMAIN}\n\n"
                    "You will receive notification that your confirmation has been received, and\nthat you have "
                    "been unsubscribed.\n\nIf you do not want to unsubscribe, do nothing.  You will be kept on "
                    "the\nmailing list.\n\n---\n\n" + quoted(command),
                    member_envelope(run, member_id))
        expect("the row while the request waits", member_row(run, newcomer)["MEMBERTYPE"].strip(), "normal")

        # The bare id without its check names no member.
        send(run, newcomer, f"unsubscribe-confirm@{LIST_DOMAIN}", f"Re: ok {member_id}", "")
        refusal = next_mail(run, newcomer, 3)
        expect_mail(refusal, "confirm-failed", newcomer, SERVER, PRODUCT, "Unsubscribe confirmation did not work",
                    "Sorry, your confirmation request did not work because the text \nafter \"OK\" in your message "
                    "did not refer to a known member.\n\nCheck your original confirmation request message, and "
                    "make sure that the \nwords \"OK ####\" appear in the subject line of the message \nyou sent, "
                    "where #### is the number given in that message which \nidentifies you as a user.\n\n---\n\n" +
                    quoted(stored_inmail(run)), ADMIN)
        expect("the row after the bare id", member_row(run, newcomer)["MEMBERTYPE"].strip(), "normal")

        send(run, newcomer, answer_address(request), "Re: " + request.header("Subject"), "")
        goodbye = next_mail(run, newcomer, 4)
        expect_mail(goodbye, "unsubscribed", newcomer, SERVER, PRODUCT, "Re: your unsubscribe request",
                    f"As you requested and confirmed, you have been unsubscribed from '{LIST}'.",
                    member_envelope(run, member_id))
        row = wait_for_member(run, newcomer, "unsub")
        expect_day_of_run("DateUnsub", row["DATEUNSUB"], first_day)
        no_more_mail(run, [newcomer], {newcomer: 5})


def scenario_newcomers_at_once():
    """One newcomer on each test domain subscribes at the same moment, and all
    answer at once: each request and each welcome is that member's own."""
    with Run() as run:
        made = make_list(run, members=4, name=LIST, list_columns=CONFIRMED_LIST)
        newcomers = [f"n{k}@{domain}" for k, domain in enumerate(DOMAINS)]

        def each(action):
            with concurrent.futures.ThreadPoolExecutor(len(newcomers)) as pool:
                for done in [pool.submit(action, address) for address in newcomers]:
                    done.result()

        each(lambda address: send(run, address, SERVER, f"subscribe {LIST}", ""))
        requests = {address: next_mail(run, address, 0) for address in newcomers}
        ids = {address: expect_request(run, request, address) for address, request in requests.items()}

        # Half of them answer the address as a mail system that lowers local
        # parts would write it: the check holds in any case.
        def answer(address):
            to = answer_address(requests[address])
            send(run, address, to.lower() if newcomers.index(address) % 2 else to,
                 "Re: " + requests[address].header("Subject"), "")
        each(answer)
        for address in newcomers:
            expect_welcome(run, next_mail(run, address, 1), address, ids[address])
        for address in newcomers:
            wait_for_member(run, address, "normal")
        no_more_mail(run, newcomers + made.addresses,
                     {**{a: 2 for a in newcomers}, **{a: 0 for a in made.addresses}})


def scenario_list_documents():
    """A list with its own confirmation, welcome and goodbye documents: each
    goes out with the document's subject and header lines, its merge tags
    filled for the member."""
    with Run() as run:
        make_list(run, members=2, name=LIST, list_columns={**CONFIRMED_LIST, "Hello": "club-hello",
                                                           "ConfirmDoc": "club-confirm", "Goodbye": "club-bye"})
        document = {"Language": "English", "DocType": "HELLO", "Site": "Main", "Author": "e2e"}
        documents = [
            ("club-confirm", "Confirm your club membership", "",
             "Answer this to join $subst('List.Name'), $subst('Recip.EmailAddr')."),
            ("club-hello", "Welcome to the club", "X-Club: welcome",
             "Member $subst('Recip.MemberID') of $subst('List.Name'): $subst('Recip.EmailAddr').\n"
             "To leave: leave-club-$subst('Recip.MemberIDChar')@" + LIST_DOMAIN),
            ("club-bye", "Goodbye from the club", "X-Club: goodbye", "$subst('Recip.EmailAddr') has left $subst('List.Name')."),
        ]
        for title, subject, headers, body in documents:
            made = harness.create(run, "DocCreate", {**document, "Title": title, "NativTitle": subject,
                                                     "HdrAdd": headers, "Body": body})
            if not made.strip().isdigit():
                raise Failed(f"&DocCreate of {title} answered {made!r}")
        newcomer = f"reader@{DOMAINS[19]}"

        # A blank message to the list's subscribe address.
        send(run, newcomer, f"{LIST}-subscribe@{LIST_DOMAIN}", "", "")
        request = next_mail(run, newcomer, 0)
        row = member_row(run, newcomer)
        member_id = str(row["MEMBERID"])
        expect("the new row's type", row["MEMBERTYPE"].strip(), "confirm")
        expect_mail(request, "confirm-request", newcomer,
                    f"tovel-confirm-{member_id}{run.address_check('confirm', member_id)}@{LIST_DOMAIN}",
                    f"{LIST} Confirmation from {PRODUCT}", "Confirm your club membership",
                    f"Answer this to join {LIST}, {newcomer}.", member_envelope(run, member_id))

        send(run, newcomer, answer_address(request), "Re: " + request.header("Subject"), "")
        welcome = next_mail(run, newcomer, 1)
        expect_mail(welcome, "hello", newcomer, SERVER, PRODUCT, "Welcome to the club",
                    f"Member {member_id} of {LIST}: {newcomer}.\n"
                    f"To leave: leave-club-{member_id}{run.address_check(LIST, member_id)}@{LIST_DOMAIN}",
                    member_envelope(run, member_id))
        expect("the welcome's own header line", welcome.header("X-Club"), "welcome")
        wait_for_member(run, newcomer, "normal")

        send(run, newcomer, SERVER, f"unsubscribe {LIST}", "")
        goodbye = next_mail(run, newcomer, 2)
        expect_mail(goodbye, "goodbye", newcomer, SERVER, PRODUCT, "Goodbye from the club",
                    f"{newcomer} has left {LIST}.", member_envelope(run, member_id))
        expect("the goodbye's own header line", goodbye.header("X-Club"), "goodbye")
        wait_for_member(run, newcomer, "unsub")
        no_more_mail(run, [newcomer], {newcomer: 3})


def skipped_notice(lines):
    """The reply's list of skipped lines, word for word."""
    return ("The following lines in your email message did not appear to be\n" + PRODUCT +
            " commands and were skipped:\n\n" + "".join("> " + line + "\n" for line in lines) +
            "\nThis email message is simply a notification of how " + PRODUCT + " understood\n"
            "your email message.  If you want to resend your commands, send\nthem to " + SERVER + "\n\n")


def scenario_answers_as_documented():
    """What docs/command-mail.md promises, by SMTP: the ok code of the
    confirmation request confirms at the address its text names and not at
    the command address; an option word as the subject is refused in the
    reply; an unsubscribe with a greeting below it brings the goodbye and a
    reply that lists the greeting."""
    with Run() as run:
        make_list(run, members=2, name=LIST, list_columns=CONFIRMED_LIST)
        newcomer = f"reader@{DOMAINS[7]}"
        send(run, newcomer, SERVER, f"subscribe {LIST}", "")
        request = next_mail(run, newcomer, 0)
        member_id = expect_request(run, request, newcomer)
        # The request's own words: where to send the ok code, and the code.
        promise = request.body.split("or send a message to ")[1]
        address, _, rest = promise.partition("\nwith the words \"")
        code = rest.partition("\"")[0]
        expect("the address the request names", address, f"tovel-confirm@{LIST_DOMAIN}")
        expect("the code it names", code, f"ok {member_id}{run.address_check(LIST, member_id)}")

        cases = [
            # (to, subject, body, the reply's subject, its text, the row's type after)
            (SERVER, code, "", "re: your email message", skipped_notice([code]), "confirm"),
            (SERVER, "bye", "", "re: your email message",
             skipped_notice(["bye", " -> Invalid context for this command."]), "confirm"),
        ]
        seen = 1
        for to, subject, body, reply_subject, text, member_type in cases:
            send(run, newcomer, to, subject, body)
            expect_mail(next_mail(run, newcomer, seen), "command-notify", newcomer, ADMIN, PRODUCT, reply_subject,
                        text, ADMIN)
            seen += 1
            expect(f"the row after {subject!r} to {to}", member_row(run, newcomer)["MEMBERTYPE"].strip(),
                   member_type)

        send(run, newcomer, address, "Re: " + code, "")
        expect_welcome(run, next_mail(run, newcomer, seen), newcomer, member_id)
        wait_for_member(run, newcomer, "normal")
        seen += 1

        send(run, newcomer, SERVER, f"unsubscribe {LIST}", "Thanks for the list,\nAnn\n")
        next_mail(run, newcomer, seen + 1)
        command = stored_inmail(run)
        answers = {mail.header("X-tovel-type"): mail for mail in mail_for(run, newcomer)[seen:]}
        expect("the two answers", sorted(answers), ["command-notify", "unsubscribed"])
        expect_mail(answers["unsubscribed"], "unsubscribed", newcomer, SERVER, PRODUCT,
                    "Re: your unsubscribe request",
                    f"As you requested, you have been unsubscribed from '{LIST}'.\n\n---\n\n" + quoted(command),
                    ADMIN)
        expect_mail(answers["command-notify"], "command-notify", newcomer, ADMIN, PRODUCT, "re: your email message",
                    skipped_notice(["Thanks for the list,", "Ann"]), ADMIN)
        wait_for_member(run, newcomer, "unsub")
        no_more_mail(run, [newcomer], {newcomer: seen + 2})

if __name__ == "__main__":
    harness.main(globals())
