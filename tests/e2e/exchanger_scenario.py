# A mail exchanger that takes connections and says nothing, serving ten of
# the thirty domains of a list (ten MX names, one address), and fourteen
# postings to all of them, one a second, more than the server's jobs at once
# (MaxJobs, 10 by default), the first once its sessions for the silent
# domains have taken what they may. Every posting's copies for the other
# domains must arrive while it stays silent (a job left waiting only for the
# silent exchanger makes room for the next posting), and meanwhile it must
# never hold more connections than the limit of one exchanger
# (MaxConnectionsPerIpAddress, 10 by default); once it answers (on the
# connections it held and on new ones) every copy for its domains arrives,
# each once. The longest pause in the healthy domains' deliveries is printed.
#
#   exchanger_scenario.py SCENARIO
import os
import re
import socket
import sys
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import DOMAINS, Run, copies_by_mark, main, make_list, marked_posting, wait_until  # noqa: E402
from wcp_peer import Failed, expect  # noqa: E402

SILENT_ADDRESS = "127.0.0.100"
SILENT_DOMAINS = [f"s{k}.e2e.example" for k in range(1, 11)]
PER_SILENT_DOMAIN = 10
PER_HEALTHY_DOMAIN = 3
POSTINGS = 14
# The server's default per-exchanger limit.
EXCHANGER_LIMIT = 10
HEALTHY_BOUND = 60
# Well inside the 240 s the server waits for a greeting, so the connections
# the silent exchanger held are answered, not timed out.
ANSWERED_BOUND = 150
# How long a held connection waits to be answered before it is dropped.
HOLD_BOUND = 300
MARK = re.compile(rb"(silentmark-\w+-end)")


def silent_zone():
    lines = []
    for domain in SILENT_DOMAINS:
        lines.append(f"{domain} MX 10 mx.{domain}")
        lines.append(f"mx.{domain} A {SILENT_ADDRESS}")
    return "\n".join(lines) + "\n"


class SilentExchanger:
    """Port 25 of one address: every connection is held without a word until
    answer() is called; from then on each is served as a plain SMTP sink
    whose transactions go to the run's sinks. Counts the connections open at
    once and their highest number."""

    def __init__(self, sinks):
        self.sinks = sinks
        self.answering = threading.Event()
        self.stopping = threading.Event()
        self.lock = threading.Lock()
        self.open = 0
        self.most_open = 0
        self.listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.listener.bind((SILENT_ADDRESS, 25))
        self.listener.listen(128)
        self.listener.settimeout(0.5)
        self.thread = threading.Thread(target=self._accept, name="silent exchanger", daemon=True)
        self.thread.start()

    def answer(self):
        self.answering.set()

    def stop(self):
        self.stopping.set()
        self.answering.set()
        self.thread.join(10)
        self.listener.close()

    def figures(self):
        with self.lock:
            return self.open, self.most_open

    def _accept(self):
        while not self.stopping.is_set():
            try:
                conn, _ = self.listener.accept()
            except socket.timeout:
                continue
            except OSError:
                return
            with self.lock:
                self.open += 1
                self.most_open = max(self.most_open, self.open)
            threading.Thread(target=self._serve, args=(conn,), daemon=True).start()

    def _serve(self, conn):
        try:
            if self.answering.wait(HOLD_BOUND) and not self.stopping.is_set():
                conn.settimeout(60)
                self._dialogue(conn)
        except OSError:
            pass
        finally:
            conn.close()
            with self.lock:
                self.open -= 1

    def _dialogue(self, conn):
        reader = conn.makefile("rb")

        def send(text):
            conn.sendall(text.encode() + b"\r\n")
        send("220 silent exchanger answers now")
        mail_from, rcpt_tos = None, []
        while True:
            line = reader.readline()
            if not line:
                return
            verb = line.decode("latin-1").strip().split(" ")[0].upper()
            if verb == "MAIL":
                mail_from = line.decode("latin-1").strip()[len("MAIL FROM:"):].strip("<> ")
                send("250 OK")
            elif verb == "RCPT":
                rcpt_tos.append(line.decode("latin-1").strip()[len("RCPT TO:"):].strip("<> "))
                send("250 OK")
            elif verb == "DATA":
                send("354 go on")
                data = b""
                while True:
                    body_line = reader.readline()
                    if not body_line or body_line == b".\r\n":
                        break
                    data += body_line[1:] if body_line.startswith(b"..") else body_line
                if not body_line:
                    return
                self.sinks.record({"sink": SILENT_ADDRESS, "helo": None, "esmtp": False, "mail_from": mail_from,
                                   "mail_options": [], "rcpt_tos": rcpt_tos, "rcpt_options": [], "data": data})
                rcpt_tos = []
                send("250 queued")
            elif verb == "QUIT":
                send("221 bye")
                return
            else:
                send("250 OK")


def scenario_silent_exchanger():
    silent_addresses = [f"m{i}@{domain}" for domain in SILENT_DOMAINS for i in range(PER_SILENT_DOMAIN)]
    healthy_addresses = [f"m{i}@{domain}" for domain in DOMAINS for i in range(PER_HEALTHY_DOMAIN)]
    with Run(extra_zone=silent_zone()) as run:
        exchanger = SilentExchanger(run.sinks)
        try:
            news = make_list(run, addresses=silent_addresses + healthy_addresses)
            poster = healthy_addresses[0]

            def post(mark):
                with run.smtp() as client:
                    client.sendmail(poster, [news.address],
                                    marked_posting(poster, news.address, "silent test", mark, mark, 5).encode())

            def copies():
                return copies_by_mark(run.sinks.messages(), MARK)

            def arrived(mark, addresses):
                return all(copies()[(mark, address)] for address in addresses)
            # The first posting's sessions for the silent domains take what
            # they may while it stays silent ...
            marks = [f"silentmark-p{k}-end" for k in range(1, POSTINGS + 1)]
            post(marks[0])
            wait_until("the first posting's healthy copies", lambda: arrived(marks[0], healthy_addresses),
                       HEALTHY_BOUND, pause=0.5)
            wait_until("the silent exchanger's connections", lambda: exchanger.figures()[0] >= EXCHANGER_LIMIT,
                       HEALTHY_BOUND, pause=0.5)
            # ... and the next postings, one a second, more than the jobs
            # that run at once, still reach the other domains.
            began = time.monotonic()
            for mark in marks[1:]:
                post(mark)
                time.sleep(max(0.0, began + marks.index(mark) - time.monotonic()))
            wait_until("every posting's healthy copies while the exchanger is silent",
                       lambda: all(arrived(mark, healthy_addresses) for mark in marks[1:]), HEALTHY_BOUND, pause=0.5)
            healthy_after = time.monotonic() - began
            healthy = set(healthy_addresses)
            moments = sorted(message["at"] for message in run.sinks.messages()
                             if message["at"] >= began and healthy.intersection(message["rcpt_tos"]))
            longest_pause = max(b - a for a, b in zip(moments, moments[1:]))
            _, most = exchanger.figures()
            if most > EXCHANGER_LIMIT:
                raise Failed(f"the silent exchanger held {most} connections at once, more than its limit of "
                             f"{EXCHANGER_LIMIT}")
            if any(copies()[(mark, address)] for mark in marks for address in silent_addresses):
                raise Failed("a copy for a silent domain came before the exchanger answered")
            exchanger.answer()
            answered = time.monotonic()
            wait_until("every silent domain's copy once the exchanger answers",
                       lambda: all(arrived(mark, silent_addresses) for mark in marks), ANSWERED_BOUND, pause=0.5)
            silent_after = time.monotonic() - answered
            # From here the count is not checked: a finished session's socket
            # is closed by the send loop's helper a moment after the session
            # has given its connection back, so the next may overlap it.
            run.stop()
            final = copies()
            everyone = sorted(silent_addresses + healthy_addresses)
            for mark in marks:
                expect(f"members with a copy of {mark}", sorted(a for (m, a) in final if m == mark), everyone)
            expect("copies per member and posting", set(final.values()), {1})
            run.expect_clean_console()
            print(f"{POSTINGS - 1} postings' healthy copies within {healthy_after:.1f} s of the first of them, the "
                  f"longest pause between two healthy deliveries {longest_pause:.1f} s; the silent exchanger held at "
                  f"most {most} connections; its domains' copies within {silent_after:.1f} s of its answer")
        finally:
            exchanger.stop()


main(globals())
