# The maintenance commands as an operator tries them on a live server
# (started through `make run`), while postings arrive over SMTP:
#
#   pack_beside_server   `tovel dbpack`, `dbupgrade` and `dbfastpack` again and
#                        again while 60 postings arrive from four sessions:
#                        each refuses in one line with exit status 1; a second
#                        `make run` on the same directory refuses too. Every
#                        posting answered 250 is in db/inmail and reaches every
#                        member once; the server stopped, `dbpack` runs, and
#                        the next start reports no unclean stop.
#
#   maintenance_scenario.py SCENARIO
import os
import re
import smtplib
import sys
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import Run, copies_by_mark, main, make_list, marked_posting, wait_until  # noqa: E402
from wcp_peer import Failed, expect  # noqa: E402

MARK = re.compile(rb"packmark-(p\d+)-end")
POSTINGS = 60
SESSIONS = 4
MEMBERS = 20
REFUSED = re.compile(r"^The server is running on this database \(PID \d+\): stop it before running 'tovel (\w+)'\.$")
SECOND = re.compile(r"The server is already running on this database \(PID \d+\): a second one cannot start\.")
DELIVERY_BOUND = 180


class Poster(threading.Thread):
    """One SMTP session after another, each sending the next posting of the shared count."""

    def __init__(self, run, sender, list_address, work, lock):
        super().__init__(daemon=True)
        self.run_, self.sender, self.list_address = run, sender, list_address
        self.work, self.lock = work, lock
        self.accepted, self.refused = [], []

    def next_tag(self):
        with self.lock:
            if not self.work:
                return None
            return self.work.pop(0)

    def run(self):
        while True:
            tag = self.next_tag()
            if tag is None:
                return
            text = marked_posting(self.sender, self.list_address, "pack test", f"packmark-{tag}-end", tag, 20)
            try:
                client = self.run_.smtp()
                client.sendmail(self.sender, [self.list_address], text)
                client.quit()
                self.accepted.append(tag)
            except (OSError, smtplib.SMTPException) as error:
                self.refused.append((tag, repr(error)))


def scenario_pack_beside_server():
    with Run() as run:
        made = make_list(run, members=MEMBERS, list_columns={"MaxMessSiz": "100"})
        lock = threading.Lock()
        work = [f"p{n}" for n in range(POSTINGS)]
        posters = [Poster(run, made.addresses[k], made.address, work, lock) for k in range(SESSIONS)]
        for poster in posters:
            poster.start()
        attempts = 0
        words = ["dbpack", "dbupgrade", "dbfastpack"]
        while any(poster.is_alive() for poster in posters) or attempts < len(words):
            word = words[attempts % len(words)]
            status, out = run.tovel(word)
            lines = [line for line in out.splitlines() if line.strip()]
            refused = REFUSED.match(lines[-1]) if lines else None
            if status != 1 or len(lines) != 1 or not refused or refused.group(1) != word:
                raise Failed(f"tovel {word} beside the server ended with {status}:\n{out}")
            attempts += 1
        for poster in posters:
            poster.join(120)
        status, out = run._make("")
        if status == 0 or not SECOND.search(out):
            raise Failed(f"a second make run ended with {status}:\n{out}")

        accepted = sorted(tag for poster in posters for tag in poster.accepted)
        refused = [item for poster in posters for item in poster.refused]
        if refused:
            raise Failed(f"postings refused: {refused[:5]}")
        expect("postings accepted", len(accepted), POSTINGS)
        inmail = {MARK.search((row.get("HDRSUBJECT") or "").encode("latin-1", "replace"))
                  for row in run.stable_rows("inmail")}
        stored = sorted(hit.group(1).decode() for hit in inmail if hit)
        expect("accepted postings with an inmail row", [tag for tag in accepted if tag not in stored], [])

        def everyone(messages):
            got = copies_by_mark(messages, MARK)
            return all(got[(tag, member)] >= 1 for tag in accepted for member in made.addresses)
        run.sinks.wait_for(everyone, DELIVERY_BOUND)
        run.stop()
        got = copies_by_mark(run.sinks.messages(), MARK)
        twice = [key for key, n in got.items() if n > 1]
        expect("copies received twice", twice[:5], [])
        print(f"{attempts} maintenance commands refused beside the server; {len(accepted)} postings delivered",
              flush=True)

        status, out = run.tovel("dbpack")
        if status != 0 or not out.rstrip().endswith("Done."):
            raise Failed(f"dbpack of the stopped server ended with {status}:\n{out[-2000:]}")
        seen = len(run.console())
        run.start()
        if "The last run did not stop cleanly" in run.console()[seen:]:
            raise Failed("the start after a clean pack reported an unclean stop")
        run.stop()


if __name__ == "__main__":
    main(globals())
