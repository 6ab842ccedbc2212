# A posting to an idle server: a list of 20 members (one per test domain);
# once the server has been idle for a while (past the start delays of its
# incoming and outgoing loops, nothing in flight), a member posts with
# smtplib, and every member gets one copy, with no other transaction at the
# sinks. A first posting warms what a running server has warm anyway (the
# mail exchangers in the DNS cache, the list's tables); then two more, each
# after the copies before it have all arrived and the server has been idle
# again. The road from the 250 to the first copy is printed, not bounded: a
# busy machine stretches it however promptly the loops wake. Its figure is
# bench/fanout's; that the new row wakes each loop at once, not at its next
# round, the loops' own cases check (ClaimLoop, MailQueue).
#
#   first_delivery_scenario.py SCENARIO
import email.message
import os
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import Run, main, make_list  # noqa: E402
from wcp_peer import expect  # noqa: E402

MEMBERS = 20
# Past the incoming loop's 5-second start delay and the queue's 4-second
# start pause, counted from the server's start.
SETTLED_AFTER_START = 8.0
# Idle long enough that both loops are asleep waiting for work.
IDLE_BEFORE_POSTING = 3.0
DELIVERY_BOUND = 120


def stamp_deliveries(sinks):
    """Each transaction the sinks record gets the monotonic time it arrived."""
    record = sinks.record

    def stamped(message):
        message["received"] = time.monotonic()
        record(message)
    sinks.record = stamped


def post(run, sender, to, mark):
    """One posting over SMTP; the monotonic time the 250 to its data was read."""
    message = email.message.EmailMessage()
    message["From"] = sender
    message["To"] = to
    message["Subject"] = f"Road check {mark}"
    message.set_content(f"Posting {mark}.\n")
    client = run.smtp()
    try:
        client.ehlo("poster.e2e.example")
        refused = client.sendmail(sender, [to], message.as_bytes())
        accepted = time.monotonic()
    finally:
        client.quit()
    expect("refused recipients", refused, {})
    return accepted


def copies_of(messages, mark):
    return [m for m in messages if f"Road check {mark}".encode() in m["data"]]


def scenario_first_delivery():
    with Run() as run:
        started = time.monotonic()
        stamp_deliveries(run.sinks)
        news = make_list(run, members=MEMBERS, list_columns={"ListSubj": "T"})
        time.sleep(max(0.0, started + SETTLED_AFTER_START - time.monotonic()))
        for mark in ("warm-up", "one", "two"):
            time.sleep(IDLE_BEFORE_POSTING)
            before = len(run.sinks.messages())
            accepted = post(run, news.addresses[0], news.address, mark)
            got = run.sinks.wait_for(lambda messages: len(copies_of(messages, mark)) >= MEMBERS, DELIVERY_BOUND)
            expect(f"transactions other than posting {mark}'s", len(got) - before - MEMBERS, 0)
            first = min(m["received"] for m in copies_of(got, mark))
            waited = first - accepted
            print(f"posting {mark}: first copy {waited * 1000:.1f} ms after the 250")
        run.stop()
        run.expect_clean_console()


main(globals())
