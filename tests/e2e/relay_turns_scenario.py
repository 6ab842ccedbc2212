# Two relays taken in turn by the recipients of one outgoing row. `Relay`
# names two of the harness's sinks, A (127.0.0.2) and B (127.0.0.3), and
# between them a closed port, which the reload leaves out with its warning.
# The lists' members are at domains whose exchangers are other sinks, so a
# copy delivered directly would show.
#
# Right after the reload a posting to a list of 4 members goes out as A, B,
# A, B in the row's recipient order, and a posting to a list of 10 goes on
# from there: A, B, ... B. Then each list gets three more postings from a
# poster who asked for an acknowledgement, a server message sent beside the
# row, while the server runs one session at a time (Mailspeed 1) and a
# second WCP session reloads the configuration again and again, so that
# reloads fall between a row's recipients: each row's recipients still
# alternate.
#
#   relay_turns_scenario.py SCENARIO
import os
import re
import sys
import threading

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import DOMAINS, Run, main, make_list, marked_posting  # noqa: E402
from wcp_peer import Failed, expect, logged_in, run_statement  # noqa: E402

RELAY_A, RELAY_B, CLOSED = "127.0.0.2", "127.0.0.3", "127.0.0.40"
# Domains d5 ... d20: their exchangers are neither relay.
MEMBER_DOMAINS = DOMAINS[4:]
ACKNOWLEDGED = b"successfully distributed"
MARK = re.compile(rb"Posting (turn-\w+)\.")
DELIVERY_BOUND = 120
RELOADS_BOUND = 20000
ROUNDS = 3


def members_of(name, count):
    return [f"{name}-{i}@{MEMBER_DOMAINS[i % len(MEMBER_DOMAINS)]}" for i in range(count)]


def in_send_order(made):
    """A row's member recipients are started in the order of its ID_ToSend,
    which holds the list's member ids in text order."""
    return [address for address, _ in sorted(made.members.items(), key=lambda pair: pair[1])]


def letter(sink):
    return {RELAY_A: "A", RELAY_B: "B"}.get(sink, f"direct({sink})")


def sinks_of(messages, mark):
    """recipient -> sink of each copy of the posting marked `mark`, and the
    sinks of its acknowledgements."""
    copies, acknowledgements = {}, []
    for message in messages:
        found = MARK.search(message["data"])
        if not found or found.group(1).decode() != mark:
            continue
        if ACKNOWLEDGED in message["data"]:
            acknowledgements.append(message["sink"])
            continue
        for recipient in message["rcpt_tos"]:
            if recipient.lower() in copies:
                raise Failed(f"{mark}: a second copy for {recipient}")
            copies[recipient.lower()] = message["sink"]
    return copies, acknowledgements


def posted_row(run, made, mark, acknowledged=False):
    """Posts to the list and returns the relays of the row's recipients in
    their send order, once every copy (and the acknowledgement) arrived."""
    poster = made.addresses[0]
    client = run.smtp()
    client.sendmail(poster, [made.address], marked_posting(poster, made.address, "Turns", mark, mark, 2))
    client.quit()
    order = in_send_order(made)

    def arrived(messages):
        copies, acknowledgements = sinks_of(messages, mark)
        return len(copies) == len(order) and len(acknowledgements) == int(acknowledged)
    copies, acknowledgements = sinks_of(run.sinks.wait_for(arrived, DELIVERY_BOUND), mark)
    for sink in acknowledgements:
        if sink not in (RELAY_A, RELAY_B):
            raise Failed(f"{mark}: the acknowledgement went to {sink}, not through a relay")
    return "".join(letter(copies[address.lower()]) for address in order)


def alternates(relays):
    return all(relays[i] in "AB" and relays[i] != relays[i - 1] for i in range(1, len(relays))) and relays[0] in "AB"


class Reloads:
    """&ConfigReload over a WCP session of its own, again and again, until
    stopped."""

    def __init__(self, run):
        self.client = logged_in(run.wcp_port, run.password.encode())
        self.stopping = threading.Event()
        self.count = 0
        self.error = None
        self.thread = threading.Thread(target=self._reload, name="reloads", daemon=True)
        self.thread.start()

    def _reload(self):
        try:
            while not self.stopping.is_set() and self.count < RELOADS_BOUND:
                run_statement(self.client, "&ConfigReload()")
                self.count += 1
        except Exception as error:
            self.error = error

    def stop(self):
        self.stopping.set()
        self.thread.join(60)
        self.client.close()
        if self.error is not None:
            raise Failed(f"a reload failed: {self.error}")


def scenario_relay_turns():
    with Run() as run:
        four = make_list(run, name="four", addresses=members_of("four", 4))
        ten = make_list(run, name="ten", addresses=members_of("ten", 10), new_site=False)
        run.wcp("$relay{'Key'} = 'Relay'")
        run.wcp(f'$relay{{\'Value\'}} = "{RELAY_A} 25\\n{CLOSED} 25\\n{RELAY_B} 25"')
        expect("storing Relay", run.wcp("print &ConfigUpdate(%relay)"), "TRUE")
        run.wcp("&ConfigReload()")
        warnings = [line for line in run.console().splitlines() if "Relay host Server" in line]
        expect("the reload's warnings", warnings, [f"Warning! Relay host Server: {CLOSED} 25 is not responding."])

        expect("the row of 4 after the reload", posted_row(run, four, "turn-first4"), "ABAB")
        expect("the row of 10 after it", posted_row(run, ten, "turn-first10"), "AB" * 5)

        for made in (four, ten):
            poster = made.members[made.addresses[0]]
            run.wcp(f"%e2e_poster = &MemberAttribs('{poster}')")
            run.wcp("$e2e_poster{'ReceiveAck'} = 'T'")
            expect("acknowledgements asked for", run.wcp("print &MemberUpdate(%e2e_poster)"), "TRUE")
        # One session at a time: a row's recipients are started one by one
        # as sessions end, so that reloads fall between them.
        run.wcp("$speed{'Key'} = 'Mailspeed'")
        run.wcp("$speed{'Value'} = '1'")
        expect("storing Mailspeed", run.wcp("print &ConfigUpdate(%speed)"), "TRUE")
        run.wcp("&ConfigReload()")
        reloads = Reloads(run)
        rows = {}
        try:
            for k in range(ROUNDS):
                for made in (four, ten):
                    mark = f"turn-{made.name}{k}"
                    rows[mark] = posted_row(run, made, mark, acknowledged=True)
        finally:
            reloads.stop()
        print(f"rows beside acknowledgements and {reloads.count} reloads: {rows}", flush=True)
        broken = {mark: relays for mark, relays in rows.items() if not alternates(relays)}
        expect("rows whose recipients did not alternate", broken, {})
        run.stop()
        run.expect_clean_console()


main(globals())
