# What the black-box tests of incoming mail say over their WCP session: one
# statement run at once; rows made from script hashes (the site and topic
# the scenarios stand on, command messages, and received messages and
# postings that are waited for until the server is done with them); a row's
# column and a builtin's ids read back; the inmail rows' Status polled. A
# statement the server does not answer with its prompt, a site or topic it
# does not make and a row that is not done in time raise Failed.
import itertools
import os
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from wcp_peer import Failed, expect  # noqa: E402
from wcp_peer import run_statement as run  # noqa: E402,F401

COMMAND_ADDRESS = "tovel@lists.example"

# The script language keeps every hash for the session: each row gets a name of its own.
_hashes = itertools.count(1)


def literal(value):
    """A double-quoted script string that reads back as value, line ends and all."""
    return '"' + value.replace("\\", "\\\\").replace('"', '\\"').replace("\n", "\\n") + '"'


def create_from_expressions(client, builtin, expressions):
    """What &builtin says of a hash whose columns are the given script expressions."""
    name = f"h{next(_hashes)}"
    for column, expression in expressions.items():
        run(client, f"${name}{{'{column}'}} = {expression}")
    return run(client, f"print &{builtin}(%{name})")


def create(client, builtin, columns):
    """What &builtin says of a hash holding the given texts, e.g. a new row's id or "TRUE"."""
    return create_from_expressions(client, builtin, {column: literal(value) for column, value in columns.items()})


def main_site(client, **site):
    """Site Main at lists.example, with the columns given, and its shown topic T."""
    expect("site", create(client, "SiteCreate", {"Name": "Main", "DomainName": "lists.example", **site}), "TRUE")
    expect("topic", create(client, "TopicCreate", {"Title": "T", "SiteName": "Main", "Hidden": "F"}), "TRUE")


def command(client, sender, body, subject="", **columns):
    """The id of a new message to the command address from sender; columns add to or override its own."""
    return create(client, "InMailCreate", {"To": COMMAND_ADDRESS, "Status": "new", "ByEmail": "T",
                                           "HdrFromSpc": sender, "HdrSubject": subject,
                                           "HdrAll": f"From: {sender}\nSubject: {subject}\n", "Body": body,
                                           **columns})


def received(client, columns):
    """The id of a new received message, once the server is done with it."""
    message_id = create(client, "InMailCreate", {"Status": "new", "ByEmail": "T", **columns})
    wait_for_status(client, [message_id], "done")
    return message_id


def posting(client, to, subject, body, sender="ann@example.org", **columns):
    """The id of a posting from Ann Example at sender, once the server is done with it."""
    return received(client, {"To": to, "Priority": "1", "HdrFromSpc": sender, "HdrFrom": f"Ann Example <{sender}>",
                             "HdrSubject": subject, "HdrAll": f"From: Ann Example <{sender}>\nSubject: {subject}",
                             "Body": body, **columns})


def attribute(client, builtin, key, column):
    run(client, f"%a = &{builtin}('{key}')")
    return run(client, f"print $a{{'{column}'}}")


def ids_of(client, statement):
    """The ids in the array that the statement gives, e.g. &OutMailType('list')."""
    run(client, f"@r = {statement}")
    return [i for i in run(client, "print join(',', @r)").split(",") if i]


def status_of(client, message_id):
    return attribute(client, "InMailAttribs", message_id, "Status")


def wait_for_status(client, ids, status, bound=60):
    deadline = time.monotonic() + bound
    while any(status_of(client, i) != status for i in ids):
        if time.monotonic() > deadline:
            raise Failed(f"rows {ids} not {status!r}: {[status_of(client, i) for i in ids]}")
        time.sleep(0.2)
