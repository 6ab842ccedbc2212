# The server killed with SIGKILL while it works, and started again over the
# same run directory, as a crash and a restart would leave it:
#
#   crash_posting   50 SMTP sessions post to a list at once; the kill comes
#                   while every session is inside its DATA, after the first
#                   answers 250, and right after the last one did.
#   crash_delivery  one posting to 5,000 members; the kill comes before the
#                   send job's first checkpoint, after a few, and near its end.
#   crash_road      postings to a 200-member list from several sessions, the
#                   kill at 22 moments spread over the whole road: inside DATA,
#                   after a few answers, in the pipeline right after the last
#                   one, and at many points of the send jobs.
#
# After each restart: every posting answered 250 reaches every member; a
# member gets a second copy only where the send job had not saved the
# delivery yet (the row as the kill left it still lists the member as to
# send), and in crash_delivery never more members than the sessions the
# server may hold open; every table opens and its index tags agree with its
# rows; the member-id and message-id checks of the command line find nothing.
#
#   crash_scenario.py SCENARIO
import collections
import os
import re
import smtplib
import sys
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import (GREETING_TIMEOUT, GREETING_TRIES, SMTP_TIMEOUT, Run, copies_by_mark, main, make_list,  # noqa: E402
                     marked_posting, smtp_greets, wait_until)
from tables import table_problems  # noqa: E402
from wcp_peer import Failed  # noqa: E402

MARK = re.compile(rb"crashmark-([a-z]+\d+-p\d+)-end")
SESSIONS = 50
BEGAN = time.monotonic()


def note(text):
    print(f"[{time.monotonic() - BEGAN:6.1f} s] {text}", flush=True)
# Every session has its greeting (or has given up) within this.
START_BOUND = GREETING_TIMEOUT * GREETING_TRIES + 15
# A new list refuses every body of 1 KiB or more until it is given a size limit.
LIST_COLUMNS = {"MaxMessSiz": "100"}


def mark(round_name, n):
    return f"{round_name}-p{n}"


def posting(sender, list_address, tag):
    """A posting whose subject and body carry its mark."""
    return marked_posting(sender, list_address, "crash test", f"crashmark-{tag}-end", tag, 40)


# -- what the sinks saw --------------------------------------------------------
def copies(messages):
    """(mark, recipient) -> copies received, for every posting of this suite."""
    return copies_by_mark(messages, MARK)


class CopyCount:
    """copies() of the sinks' messages, kept up as their list grows: each
    count() reads only the messages that came since the one before."""

    def __init__(self):
        self.got = collections.Counter()
        self.read = 0

    def count(self, messages):
        self.got.update(copies(messages[self.read:]))
        self.read = len(messages)
        return self.got

    def everyone_has(self, tags, members):
        return all(self.got[(tag, member)] >= 1 for tag in tags for member in members)


def everyone_has(tags, members):
    """A predicate over the sinks' growing list of messages."""
    counted = CopyCount()

    def holds(messages):
        counted.count(messages)
        return counted.everyone_has(tags, members)
    return holds


# -- the queues as the tables hold them ------------------------------------------
def outmail_by_mark(rows):
    """mark -> the outmail rows of that posting."""
    found = collections.defaultdict(list)
    for row in rows:
        hit = MARK.search((row.get("HDRALL") or "").encode("latin-1", "replace"))
        if hit:
            found[hit.group(1).decode()].append(row)
    return found


def ids(text):
    return set((text or "").split())


def wait_for_queues_drained(run, timeout):
    busy = []

    def drained():
        busy[:] = [("inmail", row) for row in run.stable_rows("inmail") if row.get("STATUS") != "done"]
        busy.extend(("outmail", row) for row in run.stable_rows("outmail") if row.get("STATUS") != "done")
        return not busy
    try:
        wait_until("the queues' end (every inmail and outmail row done)", drained, timeout, pause=0.5)
    except Failed as failure:
        rows = "\n".join(f"{table} {row.get('MESSAGEID')} {row.get('STATUS')!r}: ...{(row.get('TRANSACT') or '')[-400:]}"
                         for table, row in busy[:5])
        raise Failed(f"{failure}; {len(busy)} rows left, the first ones:\n{rows}")


# -- checks with the server stopped --------------------------------------------
def check_database(run):
    problems = table_problems(run.db_dir)
    for word, progress in (("dbmemberidcheck", "Checking member table for duplicate member ids."),
                           ("dbmessageidcheck", "Checking message table for duplicate message ids.")):
        status, out = run.tovel(word)
        lines = out.splitlines()
        if status != 0 or progress not in lines or "Done." not in lines:
            problems.append(f"tovel {word} ended with {status}:\n{out}")
            continue
        found = lines[lines.index(progress) + 1:lines.index("Done.")]
        if any(line.strip() for line in found):
            problems.append(f"tovel {word} reports:\n" + "\n".join(found))
    if problems:
        raise Failed("after the restart:\n" + "\n".join(problems))


def check_copies(what, got, tags, members, snapshot):
    """Every member has every posting; a second copy only where the row the
    kill left had not recorded that member as delivered."""
    problems = []
    for tag in sorted(tags):
        rows = snapshot.get(tag, [])
        delivered_before = set()
        for row in rows:
            delivered_before |= ids(row.get("ID_SUCCESS"))
        for address, member_id in members.items():
            n = got[(tag, address)]
            if n == 0:
                problems.append(f"{tag}: {address} got no copy")
            elif n > 2 or (n == 2 and (not rows or member_id in delivered_before)):
                saved = "saved as delivered" if member_id in delivered_before else (
                    "no send job yet" if not rows else "not saved as delivered")
                problems.append(f"{tag}: {address} (member {member_id}) got {n} copies; at the kill: {saved}")
    if problems:
        raise Failed(f"{what}: {len(problems)} faults, the first ones:\n" + "\n".join(problems[:20]))


def check_rows_account(what, snapshot, members):
    """Each send job's row as the kill left it names every recipient exactly
    once: still to send, delivered, failed for now or unreachable. A record
    writes the column a recipient moves into before the one it leaves, so a
    kill between the two leaves it also named as to send, which the resumed
    job reads as the other column: that counts once."""
    everyone = set(members.values())
    problems = []
    for tag, rows in sorted(snapshot.items()):
        for row in rows:
            parts = {column: ids(row.get(column)) for column in ("ID_TOSEND", "ID_SUCCESS", "ID_TRANS", "ID_UNREACH")}
            moved = parts["ID_SUCCESS"] | parts["ID_TRANS"] | parts["ID_UNREACH"]
            parts["ID_TOSEND"] -= moved
            named = collections.Counter(member for part in parts.values() for member in part)
            twice = sorted(member for member, n in named.items() if n > 1)
            missing = sorted(everyone - set(named))
            if twice or missing:
                problems.append(f"{tag} (outmail {row.get('MESSAGEID')}, {row.get('STATUS')}): "
                                f"{len(missing)} recipients in no column {missing[:5]}, "
                                f"{len(twice)} in two {twice[:5]}")
    if problems:
        raise Failed(f"{what}: the rows the kill left lose track of recipients:\n" + "\n".join(problems[:10]))


def check_one_row_each(run, tags):
    """A posting is queued once and archived once, however often the server
    was killed while it handled the posting."""
    problems = []
    for table, column in (("outmail", "HDRALL"), ("messages", "HDRALL")):
        rows = collections.defaultdict(list)
        for row in run.rows(table):
            hit = MARK.search((row.get(column) or "").encode("latin-1", "replace"))
            if hit:
                rows[hit.group(1).decode()].append(row["MESSAGEID"])
        twice = {tag: rows[tag] for tag in sorted(tags) if len(rows[tag]) > 1}
        if twice:
            problems.append(f"postings in {table} more than once (its ids): {twice}")
    if problems:
        raise Failed("\n".join(problems))


# -- posting over SMTP -----------------------------------------------------------
def send_in_halves(client, sender, list_address, tag, between):
    """The envelope and the posting's data up to its end, the data in two
    halves with between() called after the first; the answer is left to read."""
    text = posting(sender, list_address, tag).encode()
    code, reply = client.mail(sender)
    if code != 250:
        raise smtplib.SMTPException(f"MAIL FROM answered {code} {reply!r}")
    code, reply = client.rcpt(list_address)
    if code != 250:
        raise smtplib.SMTPException(f"RCPT TO answered {code} {reply!r}")
    code, reply = client.docmd("DATA")
    if code != 354:
        raise smtplib.SMTPException(f"DATA answered {code} {reply!r}")
    half = len(text) // 2
    client.send(text[:half])
    between()
    client.send(text[half:] + b".\r\n")


class Poster(threading.Thread):
    """One SMTP session posting its messages one after the other, recording
    the answer to each; pause_in_data, when given, is waited on in the
    middle of each DATA."""

    def __init__(self, run, sender, list_address, tags, start_gate, pause_in_data=None, in_data=None):
        super().__init__(daemon=True)
        self.run_ = run
        self.sender = sender
        self.list_address = list_address
        self.tags = tags
        self.start_gate = start_gate
        self.pause_in_data = pause_in_data
        self.in_data = in_data
        self.answers = {}  # tag -> (code, text); missing: no answer came
        self.error = None
        self.step = "connect"

    def run(self):
        try:
            client = self.run_.smtp()
            self.step = "EHLO"
            client.ehlo_or_helo_if_needed()
            self.step = "start"
            self.start_gate.wait(START_BOUND)
            for tag in self.tags:
                self.send(client, tag)
            client.quit()
        except (OSError, smtplib.SMTPException, threading.BrokenBarrierError) as error:
            self.error = error
            if self.step in ("connect", "EHLO"):
                self.start_gate.abort()

    def send(self, client, tag):
        self.step = f"{tag} envelope"

        def between():
            if self.pause_in_data is not None:
                self.in_data.release()
                self.pause_in_data.wait(SMTP_TIMEOUT)
        send_in_halves(client, self.sender, self.list_address, tag, between)
        self.step = f"{tag} end of data"
        self.answers[tag] = client.getreply()


def accepted_tags(posters):
    return {tag for poster in posters for tag, (code, _) in poster.answers.items() if code == 250}


def answered_tags(posters):
    return {tag for poster in posters for tag in poster.answers}


# -- the posting scenario --------------------------------------------------------
def post_and_kill(run, made, round_name, per_session, kill_when, pause_in_data=False, sessions=SESSIONS):
    """sessions sessions post per_session messages each; the server is killed
    once kill_when(posters) holds. The outmail rows as the kill left them, and
    the sink sessions open at the kill."""
    smtp_greets(run)
    gate = threading.Barrier(sessions + 1)
    in_data = threading.Semaphore(0)
    hold = threading.Event() if pause_in_data else None
    senders = made.addresses
    posters = [Poster(run, senders[i % len(senders)], made.address,
                      [mark(round_name, i * per_session + k) for k in range(per_session)], gate, hold, in_data)
               for i in range(sessions)]
    for poster in posters:
        poster.start()
    try:
        gate.wait(START_BOUND)
    except threading.BrokenBarrierError:
        for poster in posters:
            poster.join(SMTP_TIMEOUT)
        errors = collections.Counter(f"{poster.step}: {poster.error}" for poster in posters if poster.error)
        raise Failed(f"{round_name}: not every session got through its greeting: {dict(errors)}")
    if pause_in_data:
        for _ in range(sessions):
            if not in_data.acquire(timeout=SMTP_TIMEOUT):
                raise Failed(f"{round_name}: not every session reached its DATA")
    else:
        try:
            wait_until(f"{round_name}: the kill point", lambda: kill_when(posters), 120, pause=0.005)
        except Failed as failure:
            answers = collections.Counter(code for poster in posters for code, _ in poster.answers.values())
            errors = collections.Counter(f"{poster.step}: {poster.error}" for poster in posters if poster.error)
            raise Failed(f"{failure}; answers {dict(answers)}, session errors {dict(errors)}")
    open_at_kill = run.sinks.open
    run.kill9()
    if hold is not None:
        hold.set()
    for poster in posters:
        poster.join(SMTP_TIMEOUT + 10)
    # Transactions the killed server finished reach the sinks a moment after
    # it is gone; its sessions with them end after that.
    run.sinks.closed(60)
    snapshot = outmail_by_mark(run.rows("outmail"))
    return posters, snapshot, max(open_at_kill, 1)


def after_restart(run, made, round_name, posters, snapshot, timeout=150):
    """Restart, let the server finish its work, stop it and check it."""
    accepted = accepted_tags(posters)
    # A posting sent whole but not answered may or may not have been stored.
    unanswered = {tag for poster in posters for tag in poster.tags} - answered_tags(posters)
    run.start()
    members = made.addresses
    run.sinks.wait_for(everyone_has(accepted, members), timeout)
    wait_for_queues_drained(run, timeout)
    run.stop()
    got = copies(run.sinks.messages())
    seen = {tag for tag, _ in got if tag.startswith(round_name + "-")}
    strangers = seen - accepted - unanswered
    if strangers:
        raise Failed(f"{round_name}: postings never sent whole were delivered: {sorted(strangers)[:10]}")
    check_rows_account(round_name, snapshot, made.members)
    check_copies(round_name, got, accepted | (seen & unanswered), made.members, snapshot)
    check_one_row_each(run, accepted | unanswered)
    check_database(run)
    return accepted


def scenario_crash_posting():
    with Run() as run:
        made = make_list(run, members=SESSIONS, list_columns=LIST_COLUMNS)

        # Every session inside its DATA: nothing was answered, nothing is sent.
        posters, snapshot, _ = post_and_kill(run, made, "r1", 1, None, pause_in_data=True)
        if accepted_tags(posters):
            raise Failed("r1: a posting was answered 250 before its data ended")
        after_restart(run, made, "r1", posters, snapshot)
        run.start()

        # Early: the first few answers are in, most sessions are still sending.
        posters, snapshot, _ = post_and_kill(run, made, "r2", 4, lambda p: len(accepted_tags(p)) >= 8)
        accepted = after_restart(run, made, "r2", posters, snapshot)
        note(f"r2: {len(accepted)} postings answered 250 before the kill")
        run.start()

        # Right after the last answer: the postings are being processed and sent.
        posters, snapshot, _ = post_and_kill(run, made, "r3", 1, lambda p: len(accepted_tags(p)) == SESSIONS)
        after_restart(run, made, "r3", posters, snapshot)
        run.expect_clean_console()
        note(f"r3: {sum(len(rows) for rows in snapshot.values())} send jobs queued at the kill")


# -- the delivery scenario -------------------------------------------------------
BIG_LIST = 5000
# Members sent to when each kill comes: before the job's first checkpoint
# (every 1,000 sessions at this size), after a few, and near the end.
KILL_POINTS = (300, 2600, 4700)
# The server's default Mailspeed: sessions open at once. A delivery is
# recorded before its session's slot carries another recipient, so a kill
# can leave at most this many accepted deliveries unrecorded.
SESSION_LIMIT = 50


def posting_copies(messages, tag):
    return collections.Counter(recipient for (t, recipient), n in copies(messages).items() if t == tag for _ in range(n))


def scenario_crash_delivery():
    """One posting to BIG_LIST members, the server killed three times while
    it sends and started again each time."""
    with Run() as run:
        made = make_list(run, members=BIG_LIST, list_columns=LIST_COLUMNS)
        note(f"{BIG_LIST} members made")
        tag = mark("r1", 0)
        poster = made.addresses[0]
        smtp_greets(run)
        client = run.smtp()
        client.sendmail(poster, [made.address], posting(poster, made.address, tag))
        client.quit()
        runs = []  # per run of the server: the copies it sent, the row the kill left
        seen = 0
        counted = CopyCount()
        for kill_at in KILL_POINTS:
            run.sinks.wait_for(lambda messages: sum(1 for t, _ in counted.count(messages) if t == tag) >= kill_at, 180)
            run.kill9()
            # Transactions the killed server finished reach the sinks a
            # moment after it is gone; its sessions with them end after that.
            messages = run.sinks.closed(60)
            snapshot = outmail_by_mark(run.rows("outmail"))
            runs.append((posting_copies(messages[seen:], tag), snapshot))
            seen = len(messages)
            rows = snapshot.get(tag, [])
            saved = len(ids(rows[0].get("ID_SUCCESS"))) if rows else 0
            note(f"killed with {len(posting_copies(messages, tag))} members sent to, {saved} saved as delivered")
            check_rows_account(f"the kill at {kill_at}", snapshot, made.members)
            check_database(run)
            run.start()
        run.sinks.wait_for(everyone_has({tag}, made.addresses), 180)
        wait_for_queues_drained(run, 120)
        run.stop()
        messages = run.sinks.messages()
        runs.append((posting_copies(messages[seen:], tag), {}))
        note("every member has the posting; the server stopped")

        problems = []
        total = posting_copies(messages, tag)
        for address, member_id in made.members.items():
            if total[address] == 0:
                problems.append(f"{address} got no copy")
        for k, (sent, _) in enumerate(runs):
            # One run of the server sends each recipient once at most ...
            problems += [f"run {k + 1} sent {address} {n} copies" for address, n in sent.items() if n > 1]
            if k == 0:
                continue
            # ... and never one that the row it started from had saved as delivered.
            rows = runs[k - 1][1].get(tag, [])
            delivered = ids(rows[0].get("ID_SUCCESS")) if rows else set()
            problems += [f"run {k + 1} sent {address} again, saved as delivered by run {k}"
                         for address in sent if made.members.get(address) in delivered]
        # A second copy only for what was in flight at a kill: of the members
        # one run sent, no more than the open sessions go out again in any
        # later run (the resumed job sends those still named as to send last).
        for k, (sent, _) in enumerate(runs[:-1]):
            later = set().union(*(set(after) for after, _ in runs[k + 1:]))
            again = sorted(address for address in sent if address in later)
            note(f"{len(again)} members sent by run {k + 1} were sent again after its kill")
            if len(again) > SESSION_LIMIT:
                problems.append(f"{len(again)} members sent by run {k + 1} were sent again, more than the "
                                f"{SESSION_LIMIT} sessions open at once: {again[:5]}")
        if problems:
            raise Failed(f"{len(problems)} faults, the first ones:\n" + "\n".join(problems[:20]))
        check_one_row_each(run, {tag})
        check_database(run)
        run.expect_clean_console()



# -- the whole road --------------------------------------------------------------
ROAD_MEMBERS = 200
ROAD_SESSIONS = 6
ROAD_POSTINGS = 48
# Seconds each session waits before its next posting.
ROAD_PACE = 0.8
# How long a session tries to reach a server that is being started again.
ROAD_RECONNECT = 120


class RoadPoster(threading.Thread):
    """One SMTP session after another, posting the next tag of a shared list
    until the list is empty; each DATA is sent in two halves with a pause
    between them, so that a kill finds sessions inside their DATA. A session
    the kill breaks off leaves its posting unanswered and starts again once
    the server listens."""

    def __init__(self, run, sender, list_address, work, lock):
        super().__init__(daemon=True)
        self.run_ = run
        self.sender = sender
        self.list_address = list_address
        self.work = work
        self.lock = lock
        self.tags = []
        self.answers = {}
        self.error = None

    def next_tag(self):
        with self.lock:
            return self.work.pop(0) if self.work else None

    def connect(self):
        deadline = time.monotonic() + ROAD_RECONNECT
        while True:
            try:
                client = smtplib.SMTP("127.0.0.1", self.run_.smtp_port, timeout=GREETING_TIMEOUT)
                client.sock.settimeout(SMTP_TIMEOUT)
                client.ehlo_or_helo_if_needed()
                return client
            except (OSError, smtplib.SMTPException) as error:
                if time.monotonic() > deadline:
                    raise Failed(f"no SMTP session within {ROAD_RECONNECT} s: {error}")
                time.sleep(0.05)

    def run(self):
        client = None
        try:
            while True:
                tag = self.next_tag()
                if tag is None:
                    break
                self.tags.append(tag)
                # Paced, so that the postings keep coming over the first kills.
                time.sleep(ROAD_PACE)
                while True:
                    if client is None:
                        client = self.connect()
                    try:
                        self.post(client, tag)
                        break
                    except (OSError, smtplib.SMTPException):
                        client = None
                        if tag in self.answers or self.sent_whole:
                            break  # it may have been stored: never sent again
                        # Broken off before its data ended: the server cannot
                        # have stored it, so it is sent again.
            if client is not None:
                try:
                    client.quit()
                except (OSError, smtplib.SMTPException):
                    pass  # a kill after the last posting broke the session: nothing was left to send
        except (Failed, OSError, smtplib.SMTPException) as error:
            self.error = error

    def post(self, client, tag):
        self.sent_whole = False
        send_in_halves(client, self.sender, self.list_address, tag, lambda: time.sleep(0.01))
        self.sent_whole = True
        self.answers[tag] = client.getreply()


def road_moments():
    """The kill points, each (name, condition over what happened since the
    last start: answers, copies delivered, seconds). They spread over the
    whole road: during the start-up itself, while mail comes in (inside DATA,
    right after the first answers), in the pipeline, and over the send jobs,
    first while postings still arrive and then with only sending left."""
    moments = [("start", lambda answers, sent, seconds: True)]
    moments += [(f"answers{n}", (lambda n: lambda answers, sent, seconds: answers >= n)(n)) for n in (1, 2, 4, 8)]
    moments += [(f"after{k}", (lambda t: lambda answers, sent, seconds: seconds >= t)(t))
                for k, t in enumerate((0.3, 0.8, 1.5, 3.0))]
    moments += [(f"sent{k}", (lambda n: lambda answers, sent, seconds: sent >= n)(n))
                for k, n in enumerate((1, 20, 100, 300, 600, 1000, 200, 500, 1000, 50, 400, 30, 800))]
    return moments


def check_in_flight(runs, kills):
    """Within one run of the server a member gets a posting once at most; a
    run never sends what the row the kill before it left had saved as
    delivered; and all second copies together are no more than the
    deliveries that can have been in flight at the kills (one per sink
    session open at each)."""
    problems = []
    first = collections.Counter()
    seconds = 0
    for k, (sent, _) in enumerate(runs):
        problems += [f"run {k + 1} sent {member} {tag} {n} times" for (tag, member), n in sent.items() if n > 1]
        if k > 0:
            saved = runs[k - 1][1]
            problems += [f"run {k + 1} sent {tag} to {member} again, saved as delivered at the kill before it"
                         for (tag, member) in sent if member in saved.get(tag, set())]
        for key, n in sent.items():
            seconds += n if first[key] else n - 1
            first[key] += n
    bound = sum(open_at_kill for _, open_at_kill in kills)
    if seconds > bound:
        problems.append(f"{seconds} second copies, more than the {bound} sink sessions open at the "
                        f"{len(kills)} kills could have had in flight")
    if problems:
        raise Failed(f"{len(problems)} faults, the first ones:\n" + "\n".join(problems[:20]))
    return seconds


def check_first_run(run, tags):
    """A send job resumed after a kill delivered all of its recipients in its
    first run: none of them was put off until a retry time."""
    parked = []
    for tag, rows in outmail_by_mark(run.stable_rows("outmail")).items():
        if tag in tags:
            parked += [f"{tag} (outmail {row.get('MESSAGEID')})" for row in rows
                       if "Next retry scheduled" in (row.get("TRANSACT") or "")]
    if parked:
        raise Failed(f"send jobs put off until their retry time: {parked[:10]}")


def check_words_once(run):
    """No posting is in the word index twice."""
    problems = []
    for row in run.rows("words"):
        uses = (row.get("USES") or "").split()
        if len(uses) != len(set(uses)):
            twice = sorted({use for use in uses if uses.count(use) > 1})
            problems.append(f"word {row.get('WORD')!r}: postings {twice[:5]} listed more than once")
    if problems:
        raise Failed(f"the word index: {len(problems)} words, the first ones:\n" + "\n".join(problems[:10]))


def wait_for_everyone(run, accepted, members, timeout=180):
    """Every accepted posting at every member; a failure names the postings
    that are missing and what the queues hold of them."""
    try:
        run.sinks.wait_for(everyone_has(accepted, members), timeout)
    except Failed as failure:
        got = copies(run.sinks.messages())
        short = sorted(tag for tag in accepted if any(got[(tag, member)] == 0 for member in members))
        inmail = {hit.group(1).decode(): row.get("STATUS") for row in run.stable_rows("inmail")
                  for hit in [MARK.search((row.get("HDRSUBJECT") or "").encode("latin-1", "replace"))] if hit}
        queued = outmail_by_mark(run.stable_rows("outmail"))
        state = [f"{tag}: {sum(got[(tag, m)] > 0 for m in members)} members have it, inmail "
                 f"{inmail.get(tag, 'no row')}, outmail {[row.get('STATUS') for row in queued.get(tag, [])]}"
                 for tag in short[:10]]
        # What the send jobs of the first ones wrote last, and the sessions open at the sinks.
        state += [f"{tag} outmail {row.get('MESSAGEID')}: ...{(row.get('TRANSACT') or '')[-400:]}"
                  for tag in short[:3] for row in queued.get(tag, [])]
        state.append(f"{run.sinks.open} sink sessions open")
        raise Failed(f"{failure}; {len(short)} accepted postings not at every member:\n" + "\n".join(state))


def scenario_crash_road():
    """ROAD_POSTINGS postings to a ROAD_MEMBERS-member list from
    ROAD_SESSIONS sessions at once, the server killed at every moment of
    road_moments() and started again at once; then everything is checked."""
    with Run() as run:
        made = make_list(run, members=ROAD_MEMBERS, list_columns=LIST_COLUMNS)
        smtp_greets(run)
        work = [mark("road1", n) for n in range(ROAD_POSTINGS)]
        lock = threading.Lock()
        senders = made.addresses
        posters = [RoadPoster(run, senders[i], made.address, work, lock) for i in range(ROAD_SESSIONS)]
        for poster in posters:
            poster.start()
        runs = []  # per run of the server: (the copies it delivered, tag -> members saved as delivered at its kill)
        kills = []  # (name, sink sessions open at the kill)
        seen = 0
        counted = CopyCount()
        for name, condition in road_moments():
            began = time.monotonic()
            answers_before = len(answered_tags(posters))
            # What the runs before delivered, up to the last kill.
            sent_before = sum(counted.count(run.sinks.messages()[:seen]).values())

            def due():
                messages = run.sinks.messages()
                sent = sum(counted.count(messages).values()) - sent_before
                if condition(len(answered_tags(posters)) - answers_before, sent, time.monotonic() - began):
                    return True
                # Nothing left to do: the kill still comes, over an idle server.
                waited = time.monotonic() - began
                return not any(poster.is_alive() for poster in posters) and waited > 1 and (
                    waited > 20 or counted.everyone_has(accepted_tags(posters), made.addresses))
            wait_until(f"the kill point {name}", due, 180, pause=0.02)
            open_at_kill = run.sinks.open
            run.kill9()
            messages = run.sinks.closed(60)
            snapshot = outmail_by_mark(run.rows("outmail"))
            check_rows_account(f"the kill at {name}", snapshot, made.members)
            saved = {tag: set(made_address for made_address, member_id in made.members.items()
                              if member_id in set().union(*(ids(row.get("ID_SUCCESS")) for row in rows)))
                     for tag, rows in snapshot.items()}
            runs.append((copies(messages[seen:]), saved))
            kills.append((name, max(open_at_kill, 1)))
            seen = len(messages)
            note(f"killed at {name}: {len(accepted_tags(posters))} postings answered 250 so far, "
                 f"{open_at_kill} sink sessions open")
            run.start()
        for poster in posters:
            poster.join(ROAD_RECONNECT + SMTP_TIMEOUT)
        errors = [f"{poster.sender}: {poster.error}" for poster in posters if poster.error]
        if errors:
            raise Failed(f"sessions ended with errors: {errors}")
        accepted = accepted_tags(posters)
        unanswered = {tag for poster in posters for tag in poster.tags} - answered_tags(posters)
        wait_for_everyone(run, accepted, made.addresses)
        note(f"every accepted posting at every member, {len(run.sinks.messages()) - seen} copies after the last start")
        wait_for_queues_drained(run, 180)
        run.stop()
        messages = run.sinks.messages()
        runs.append((copies(messages[seen:]), {}))
        delivered = {tag for tag, _ in copies(messages)}
        strangers = delivered - accepted - unanswered
        if strangers:
            raise Failed(f"postings never sent whole were delivered: {sorted(strangers)[:10]}")
        seconds = check_in_flight(runs, kills)
        check_first_run(run, accepted | delivered)
        check_one_row_each(run, accepted | unanswered)
        check_words_once(run)
        check_database(run)
        run.expect_clean_console()
        note(f"{len(kills)} kills, {len(accepted)} postings answered 250, {len(unanswered)} broken off after their "
             f"data, {seconds} second copies")

if __name__ == "__main__":
    main(globals())
