# The server's database on a small file system of its own that fills up
# while postings arrive:
#
#   full_disk   80 postings to a list of 20 members with 160 KB left. Each
#               posting is answered 250 or 452/451, never anything else;
#               with the space back and the same server running on, never
#               started again, every posting answered 250 reaches every
#               member, the refused ones reach nobody, the console named the
#               full disk and shows no assertion, and after the shutdown
#               every table opens and its index tags agree with its rows.
#               Then a few postings are accepted while the list's
#               before-program holds their road; the disk fills up to the
#               last byte before the program lets them go, so that their
#               writes fail on the road itself; with the space back each of
#               them reaches every member as well, the server still running.
#
#   full_disk_scenario.py SCENARIO
#
# The file system is a tmpfs mounted over the database directory in a mount
# namespace of the scenario's own (unshare -m); without one it is skipped.
import errno
import os
import re
import shutil
import smtplib
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import Run, Skipped, copies_by_mark, main, make_list, marked_posting, wait_until  # noqa: E402
from tables import table_problems  # noqa: E402
from wcp_peer import Failed  # noqa: E402

OWN_MOUNTS = "TOVEL_E2E_OWN_MOUNTS"
POSTINGS = 80
MEMBERS = 20
LEFT_FREE = 160 * 1024
HELD_POSTINGS = 4
MARK = re.compile(rb"diskmark-([pg]\d+)-end")
# The list's before-program: it returns once the gate file exists (after a
# minute at most), so the road of a posting waits where the test wants it.
GATE_PROGRAM = """#!/bin/sh
i=0
while [ ! -e "{gate}" ] && [ $i -lt 600 ]; do sleep 0.1; i=$((i+1)); done
"""
ROAD_TABLES = re.compile(r"Unable to write table (outmail|messages|log) ")


def in_own_mounts():
    """Runs the scenario again in a mount namespace of its own, so that the
    small file system is the scenario's alone; returns in that run."""
    if os.environ.get(OWN_MOUNTS):
        return
    if subprocess.run(["unshare", "-m", "true"], capture_output=True).returncode != 0:
        raise Skipped("no mount namespace of our own (unshare -m needs root)")
    done = subprocess.run(["unshare", "-m", "--propagation", "private", sys.executable, *sys.argv],
                          env=dict(os.environ, **{OWN_MOUNTS: "1"}))
    sys.exit(done.returncode)


def move_database_to_small_file_system(run):
    made = run.db_dir + ".made"
    os.rename(run.db_dir, made)
    os.mkdir(run.db_dir)
    subprocess.run(["mount", "-t", "tmpfs", "-o", "size=64m", "tmpfs", run.db_dir], check=True)
    for name in os.listdir(made):
        shutil.copy2(os.path.join(made, name), run.db_dir)


def fill(directory, left):
    """Leaves about `left` bytes free. The server writes meanwhile, so the
    space can run out before the filler is whole: to the last byte (left 0)
    that is the end wanted; otherwise the filler is cut back to leave
    `left`."""
    stats = os.statvfs(directory)
    wanted = max(0, stats.f_bavail * stats.f_frsize - left)
    path = os.path.join(directory, "filler")
    fd = os.open(path, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o644)
    written = 0
    try:
        while written < wanted:
            try:
                written += os.write(fd, b"\0" * min(1 << 20, wanted - written))
            except OSError as error:
                if error.errno != errno.ENOSPC:
                    raise
                if left:
                    os.ftruncate(fd, max(0, written - left))
                break
    finally:
        os.close(fd)
    return path


def posting(sender, list_address, tag):
    return marked_posting(sender, list_address, "disk test", f"diskmark-{tag}-end", tag, 60)


def copies(messages):
    return copies_by_mark(messages, MARK)


def gate_program(run):
    """The before-program and its gate file, the gate open."""
    gate = os.path.join(run.directory, "gate")
    program = os.path.join(run.directory, "gate.sh")
    with open(program, "w") as f:
        f.write(GATE_PROGRAM.format(gate=gate))
    open(gate, "w").close()
    return program, gate


def send(run, made, tag, n):
    """The posting's SMTP answer: 250, or the 4xx code it was refused with."""
    # Senders take turns: one pair of sender and list would soon count as a
    # mail loop.
    sender = made.addresses[n % MEMBERS]
    client = run.smtp()
    try:
        client.sendmail(sender, [made.address], posting(sender, made.address, tag).encode())
        return 250
    except smtplib.SMTPDataError as error:
        return error.smtp_code
    finally:
        client.quit()


def scenario_full_disk():
    in_own_mounts()
    with Run() as run:
        program, gate = gate_program(run)
        made = make_list(run, members=MEMBERS, list_columns={"MaxMessSiz": "100", "PgmBefore": "sh " + program})
        run.stop()
        move_database_to_small_file_system(run)
        run.start()
        filler = fill(run.db_dir, LEFT_FREE)

        answers = {f"p{n}": send(run, made, f"p{n}", n) for n in range(POSTINGS)}
        strange = {tag: code for tag, code in answers.items() if code not in (250, 451, 452)}
        if strange:
            raise Failed(f"answers other than 250, 451 and 452: {strange}")
        accepted = sorted(tag for tag, code in answers.items() if code == 250)
        refused = sorted(tag for tag, code in answers.items() if code != 250)
        if not refused:
            stats = os.statvfs(run.db_dir)
            raise Failed(f"the file system never filled up ({stats.f_bavail * stats.f_frsize} bytes free)")
        print(f"{len(accepted)} postings answered 250, {len(refused)} refused", flush=True)
        wait_until("the console's line about the full disk", lambda: "Unable to write table" in run.console(), 60)

        os.remove(filler)
        members = [address.lower() for address in made.addresses]

        # The server runs on: what a lost write left undone it does again by
        # itself (a minute later at most), with no start to reclaim it.
        def everyone_has(messages):
            got = copies(messages)
            return all(got[(tag, member)] >= 1 for tag in accepted for member in members)
        run.sinks.wait_for(everyone_has, 300)
        got = copies(run.sinks.messages())
        lost = [tag for tag in refused if any(got[(tag, member)] for member in members)]
        if lost:
            raise Failed(f"postings answered 4xx were delivered: {lost}")

        # Postings on the disk whose road meets the full disk.
        os.remove(gate)
        held = [f"g{n}" for n in range(HELD_POSTINGS)]
        for n, tag in enumerate(held):
            code = send(run, made, tag, n)
            if code != 250:
                raise Failed(f"posting {tag} was answered {code} with the disk not full")
        filler = fill(run.db_dir, 0)
        failures_before = len(ROAD_TABLES.findall(run.console()))
        open(gate, "w").close()
        wait_until("a road's write that the full disk refused",
                   lambda: len(ROAD_TABLES.findall(run.console())) > failures_before, 120)
        os.remove(filler)
        accepted += held

        # A row that lost a write runs again a minute later; a server that
        # waited for new mail or its next round would take up to four.
        run.sinks.wait_for(everyone_has, 150)
        got = copies(run.sinks.messages())
        # A write the disk refused is told by the table's write-failure line;
        # an assertion is a broken internal check.
        broken = [line for line in run.console().splitlines() if "Assertion: " in line]
        if broken:
            raise Failed("the console has assertions:\n" + "\n".join(sorted(set(broken))))
        run.stop()
        problems = table_problems(run.db_dir)
        if problems:
            raise Failed("the tables after the full disk:\n" + "\n".join(problems))
        twice = sorted({tag for (tag, member), n in got.items() if n > 1})
        print(f"postings some member got twice: {twice}", flush=True)


if __name__ == "__main__":
    main(globals())
