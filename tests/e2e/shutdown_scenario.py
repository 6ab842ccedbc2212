# The server stopped cleanly (WCP `shutdown`) again and again in the middle
# of large deliveries, and started again over the same run directory:
#
#   shutdown_delivery  two postings to a list of MEMBERS members; the sinks
#                      answer each end of data only after 100 to 300 ms, so
#                      that at every stop most of the server's sessions wait
#                      for that answer. The server is stopped STOPS times
#                      while the postings go out and started again at once.
#
# A clean stop lets every session that sent a whole message hear its answer,
# and records every delivery a sink took before the process ends: after each
# stop the row of each posting names every member a sink has a copy for as
# delivered, and in the end every member has each posting exactly once (a
# second copy is for a kill only). The console shows no fault.
#
#   shutdown_scenario.py SCENARIO
import collections
import os
import re
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import (Run, Sinks, copies_by_mark, main, make_list, marked_posting, smtp_greets,  # noqa: E402
                     wait_until)
from wcp_peer import Failed  # noqa: E402

MARK = re.compile(rb"stopmark-(p\d+)-end")
MEMBERS = 1500
POSTINGS = 2
REPLY_DELAY = (0.1, 0.3)
# The stops, by copies the sinks have of both postings together (of
# MEMBERS * POSTINGS): spread over the whole delivery.
STOPS = (150, 700, 1300, 1900, 2500)
# A new list refuses every body of 1 KiB or more until it is given a size limit.
LIST_COLUMNS = {"MaxMessSiz": "100"}
BEGAN = time.monotonic()


def note(text):
    print(f"[{time.monotonic() - BEGAN:6.1f} s] {text}", flush=True)


def delayed_sinks(journal):
    return Sinks(journal, reply_delay=REPLY_DELAY)


def copies(messages):
    """(tag, recipient) -> copies the sinks received."""
    return copies_by_mark(messages, MARK)


def rows_by_tag(run):
    """tag -> the outmail rows of that posting."""
    found = collections.defaultdict(list)
    for row in run.stable_rows("outmail"):
        hit = MARK.search((row.get("HDRALL") or "").encode("latin-1", "replace"))
        if hit:
            found[hit.group(1).decode()].append(row)
    return found


def unrecorded(run, made, got):
    """(tag, address) of each copy a sink took that the posting's row, as the
    stop left it, does not name as delivered."""
    delivered = collections.defaultdict(set)
    for tag, rows in rows_by_tag(run).items():
        for row in rows:
            delivered[tag] |= set((row.get("ID_SUCCESS") or "").split())
    return sorted((tag, address) for (tag, address), n in got.items()
                  if n > 0 and made.members.get(address) not in delivered[tag])


def second_copies(got):
    return sum(n - 1 for n in got.values() if n > 1)


def scenario_shutdown_delivery():
    with Run(sinks=delayed_sinks) as run:
        made = make_list(run, members=MEMBERS, list_columns=LIST_COLUMNS)
        note(f"{MEMBERS} members made")
        tags = [f"p{n}" for n in range(POSTINGS)]
        smtp_greets(run)
        client = run.smtp()
        sender = made.addresses[0]
        for tag in tags:
            client.sendmail(sender, [made.address],
                            marked_posting(sender, made.address, "stop test", f"stopmark-{tag}-end", tag, 40))
        client.quit()
        problems = []
        for stop_at in STOPS:
            run.sinks.wait_for(lambda messages: sum(copies(messages).values()) >= stop_at, 180)
            asked = sum(copies(run.sinks.messages()).values())
            began = time.monotonic()
            run.stop()
            took = time.monotonic() - began
            # The server has ended: every session it had with a sink is closed.
            got = copies(run.sinks.closed(60))
            missing = unrecorded(run, made, got)
            problems += [f"the stop at {stop_at}: {address} has {tag}, its row does not say so"
                         for tag, address in missing]
            note(f"stopped at {asked} copies, ended at {sum(got.values())} in {took:.1f} s: {second_copies(got)} second copies so "
                 f"far, {len(missing)} deliveries not recorded")
            run.start()
        everyone = {(tag, address) for tag in tags for address in made.addresses}
        run.sinks.wait_for(lambda messages: everyone <= set(copies(messages)), 180)
        wait_until("every outmail row done",
                   lambda: all(row.get("STATUS") == "done" for rows in rows_by_tag(run).values() for row in rows),
                   120, pause=0.5)
        run.stop()
        got = copies(run.sinks.closed(60))
        problems += [f"{address} got {tag} {n} times" for (tag, address), n in sorted(got.items()) if n != 1]
        problems += [f"{address} never got {tag}" for tag, address in sorted(everyone - set(got))]
        note(f"{len(STOPS)} stops, {sum(got.values())} copies for {len(everyone)} deliveries: "
             f"{second_copies(got)} second copies")
        if problems:
            raise Failed(f"{len(problems)} faults, the first ones:\n" + "\n".join(problems[:20]))
        run.expect_clean_console()


if __name__ == "__main__":
    main(globals())
