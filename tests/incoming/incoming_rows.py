# What the black-box tests of incoming mail say over their WCP session: one
# statement run at once, and the inmail rows' Status polled until done.
import os
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from wcp_peer import Failed, read_until, say  # noqa: E402
from wcp_peer import PROMPT  # noqa: E402


def run(client, statement):
    """The output of one statement run at once."""
    say(client, b"run " + statement.encode())
    reply = read_until(client, PROMPT)
    if not reply.endswith(PROMPT):
        raise Failed(f"no prompt after {statement!r}: {reply!r}")
    return reply[:-len(PROMPT)].decode("latin-1")


def status_of(client, message_id):
    run(client, f"%a = &InMailAttribs('{message_id}')")
    return run(client, "print $a{'Status'}")


def wait_for_status(client, ids, status, bound=60):
    deadline = time.monotonic() + bound
    while any(status_of(client, i) != status for i in ids):
        if time.monotonic() > deadline:
            raise Failed(f"rows {ids} not {status!r}: {[status_of(client, i) for i in ids]}")
        time.sleep(0.2)
