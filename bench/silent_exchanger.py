#!/usr/bin/python3
"""bench/silent_exchanger.py: delivery to healthy domains while one mail exchanger says nothing.

The release server over a fresh run directory in a network namespace of its
own (scripts/in-netns), with the end-to-end harness's DNS stand-in. Three lists
(default 200, 1,000 and 2,000 members) on 50 domains, served by five exchanger
addresses, domain k on address (k-1) mod 5 + 1 (127.0.0.2 to 127.0.0.6), each
a counting Postfix smtp-sink; a posting a second to the lists in turn. After
the warm-up (--before) the fifth address's sink is stopped (SIGSTOP): the
kernel still takes the server's connections, and nothing answers them, for
--silent seconds; then it goes on (SIGCONT) and the load runs --after seconds
more. Then the postings stop and the queue is given --drain seconds at most
to empty.

Printed: the healthy addresses' copies a second before, during and after the
silence; the longest pause between two copies to healthy addresses during the
silence and over the whole load; the silent address's copies once it answers
and by the end; the copies expected and delivered; rows still to send or
waiting for a retry. Every copy is counted by the sinks (smtp-sink -c), so a
copy sent twice shows as more delivered than expected.

  bench/silent_exchanger.py                      the figures above
  bench/silent_exchanger.py --binary-dir DIR     another build's tovel

Needs root or user namespaces, the postfix package (smtp-sink), python3-dnslib
and the release build (or --binary-dir).
"""
import argparse
import os
import signal
import subprocess
import sys
import threading
import time

TOP = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))

# Where scripts/in-netns can make no namespace it says so (TOVEL_SHARED_NETWORK)
# and runs this again as it is, in the machine's network.
if os.environ.get("TOVEL_IN_NETNS") != "1" and not os.environ.get("TOVEL_SHARED_NETWORK"):
    os.execv(os.path.join(TOP, "scripts", "in-netns"),
             [os.path.join(TOP, "scripts", "in-netns"), "/usr/bin/python3", os.path.abspath(__file__), *sys.argv[1:]])

sys.path.insert(0, os.path.join(TOP, "tests", "e2e"))
sys.path.insert(0, os.path.join(TOP, "tests", "support"))
sys.path.insert(0, os.path.join(TOP, "bench"))
import harness  # noqa: E402
import soak  # noqa: E402
from wcp_peer import Failed  # noqa: E402

EXCHANGERS = 5
BODY = "".join(f"Line {k} of the posting, long enough to look like a line of real mail.\r\n" for k in range(30))


def arguments():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--before", type=float, default=60, help="seconds of load before the silence (default 60)")
    parser.add_argument("--silent", type=float, default=240, help="seconds the fifth exchanger says nothing "
                                                                   "(default 240)")
    parser.add_argument("--after", type=float, default=120, help="seconds of load after it answers (default 120)")
    parser.add_argument("--drain", type=float, default=600, help="seconds at most for the queue to empty "
                                                                 "(default 600)")
    parser.add_argument("--rate", type=float, default=1.0, help="postings a second (default 1)")
    parser.add_argument("--lists", default="200,1000,2000", help="members of each list (default 200,1000,2000)")
    parser.add_argument("--binary-dir", help="a build directory with tovel in it (default: make release, "
                                             "build/release)")
    return parser.parse_args()


def exchanger(domain):
    return f"127.0.0.{harness.DOMAINS.index(domain) % EXCHANGERS + 2}"


SILENT_ADDRESS = f"127.0.0.{EXCHANGERS + 1}"


class TimedSinks(soak.CountingSinks):
    """A counting smtp-sink on each exchanger address, every copy counted
    with the moment it was counted."""

    def __init__(self, journal):
        self.moments = {f"127.0.0.{k + 2}": [] for k in range(EXCHANGERS)}
        super().__init__(journal, [(address, f"mx{k}.e2e.example") for k, address in enumerate(self.moments)])

    def counted(self, address, count):
        self.moments[address].extend([time.monotonic()] * (count - self.counts[address]))
        super().counted(address, count)

    def signal(self, address, number):
        self.by_address[address].send_signal(number)

    def copies(self, healthy):
        with self.lock:
            return sum(count for address, count in self.counts.items() if (address != SILENT_ADDRESS) == healthy)

    def healthy_moments(self):
        with self.lock:
            return sorted(moment for address, moments in self.moments.items() if address != SILENT_ADDRESS
                          for moment in moments)


def longest_pause(moments, begin, end):
    inside = [begin] + [moment for moment in moments if begin <= moment <= end] + [end]
    return max(b - a for a, b in zip(inside, inside[1:]))


def rate(moments, begin, end):
    return sum(1 for moment in moments if begin <= moment < end) / max(end - begin, 1e-9)


def rows_by_status(run):
    counts = {}
    for status in ("new", "pending", "retry"):
        run.wcp(f"@bench_rows = &OutMailStatus('{status}')")
        run.wcp("$bench_count = @bench_rows")
        counts[status] = int(run.wcp("print $bench_count") or 0)
    return counts


def main():
    options = arguments()
    sizes = [int(size) for size in options.lists.split(",")]
    if options.binary_dir:
        binary_dir = os.path.abspath(options.binary_dir)
    else:
        subprocess.run(["make", "--no-print-directory", "-C", TOP, "release"], check=True, stdout=subprocess.DEVNULL)
        binary_dir = os.path.join(TOP, "build", "release")
    harness.BINARY_DIR = binary_dir
    harness.DOMAINS = [f"d{k}.e2e.example" for k in range(1, 51)]
    harness.exchanger = exchanger
    harness.DNS_IDLE = options.before + options.silent + options.after + options.drain + 900
    silent_share = sum(1 for domain in harness.DOMAINS if exchanger(domain) == SILENT_ADDRESS) / len(harness.DOMAINS)
    print(f"silent_exchanger: lists {sizes} on {len(harness.DOMAINS)} domains over {EXCHANGERS} exchangers, "
          f"{options.rate:g} postings/s; {SILENT_ADDRESS} silent for {options.silent:g} s after {options.before:g} s, "
          f"then {options.after:g} s more; tovel from {binary_dir}", flush=True)
    with harness.Run(sinks=TimedSinks) as run:
        lists = []
        for k, size in enumerate(sizes):
            lists.append(harness.make_list(run, members=size, name=f"bench{k + 1}", new_site=(k == 0),
                                           list_columns={"Visitors": "F", "MaxMessSiz": "100"}))
        expected = {"healthy": 0, "silent": 0}
        stop = threading.Event()
        errors = []

        def post():
            n, start = 0, time.monotonic()
            while not stop.is_set():
                made = lists[n % len(lists)]
                sender = made.addresses[(n // len(lists)) % len(made.addresses)]
                message = (f"From: {sender}\r\nTo: {made.address}\r\nSubject: Posting {n}\r\n"
                           f"Message-ID: <bench.{time.time_ns()}@bench.example>\r\n\r\nPosting {n}.\r\n{BODY}")
                try:
                    with run.smtp() as client:
                        client.sendmail(sender, [made.address], message.encode())
                    silent = sum(1 for address in made.addresses if exchanger(address.split("@")[1]) == SILENT_ADDRESS)
                    expected["silent"] += silent
                    expected["healthy"] += len(made.addresses) - silent
                except Exception as error:
                    errors.append(f"{type(error).__name__}: {error}")
                n += 1
                stop.wait(max(0.0, start + n / options.rate - time.monotonic()))

        poster = threading.Thread(target=post, daemon=True)
        began = time.monotonic()
        poster.start()
        time.sleep(options.before)
        silent_before_silence = run.sinks.copies(False)
        run.sinks.signal(SILENT_ADDRESS, signal.SIGSTOP)
        silenced = time.monotonic()
        time.sleep(options.silent)
        silent_before_answer = run.sinks.copies(False)
        run.sinks.signal(SILENT_ADDRESS, signal.SIGCONT)
        answered = time.monotonic()
        time.sleep(options.after)
        stop.set()
        poster.join(60)
        ended = time.monotonic()
        deadline = ended + options.drain
        left = rows_by_status(run)
        while time.monotonic() < deadline and (left["new"] or left["pending"]):
            time.sleep(5)
            left = rows_by_status(run)
        drained = time.monotonic()
        moments = run.sinks.healthy_moments()
        # The first seconds are the lists' first postings starting up.
        settled = began + min(20.0, options.before / 2)
        print(f"silent_exchanger: healthy copies/s: {rate(moments, settled, silenced):.0f} before, "
              f"{rate(moments, silenced, answered):.0f} during the silence, {rate(moments, answered, ended):.0f} after")
        print(f"silent_exchanger: longest pause between healthy copies: {longest_pause(moments, silenced, answered):.1f} s "
              f"during the silence, {longest_pause(moments, settled, ended):.1f} s over the whole load")
        print(f"silent_exchanger: copies to the silent exchanger: {silent_before_silence} before the silence, "
              f"{silent_before_answer - silent_before_silence} during it, {run.sinks.copies(False)} by the end "
              f"({drained - ended:.0f} s after the load)")
        print(f"silent_exchanger: copies expected {expected['healthy']} healthy + {expected['silent']} silent "
              f"(share {silent_share:.0%}), delivered {run.sinks.copies(True)} + {run.sinks.copies(False)}; "
              f"rows left: {left}")
        if errors:
            print(f"silent_exchanger: {len(errors)} postings refused, the last: {errors[-1]}")
        run.stop()


if __name__ == "__main__":
    try:
        main()
    except Failed as failure:
        print(f"FAILED: {failure}")
        sys.exit(1)
