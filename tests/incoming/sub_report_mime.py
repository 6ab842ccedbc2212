#!/usr/bin/python3
"""Reads the MIME form of the membership report (the golden file the report
test compares with) as a mail reader would: Python's email package finds the
parts, their file names and order, and the csv module reads every file."""
import csv
import email
import email.policy
import io
import sys

BOUNDARY = "-" * 30 + "+" + "-" * 39
HEADER = ["Member ID", "Email Address", "Full Name", "List", "Date Joined", "Expire Date", "Number Bounces",
          "Date Bounce", "Confirm Date", "Date Held", "Date Unsubscribed", "User ID", "Comment", "Additional"]

# The ids of each file in the order of the report (ids sort as text), and
# the fields that CSVCleanup and DateToCSV shape.
EXPECTED = {
    "sub.csv": ["109", "9"],
    "unsub.csv": ["105", "106", "108"],
    "notcon.csv": ["20"],
    "private.csv": ["100"],
    "expired.csv": ["101", "102"],
    "held.csv": ["104"],
}


def fail(text):
    print("FAIL:", text)
    sys.exit(1)


def main(path):
    with open(path, "rb") as f:
        body = f.read()
    if not body.endswith(("\r\n--%s--\r\n" % BOUNDARY).encode()) or body.count(b"--" + BOUNDARY.encode()) != 9:
        fail("the closing delimiter is not last")
    head = ("MIME-Version: 1.0\r\nContent-type: Multipart/Mixed; boundary=\"%s\"\r\n"
            "Subject: club report\r\n\r\n" % BOUNDARY).encode()
    message = email.message_from_bytes(head + body, policy=email.policy.compat32)
    if not message.is_multipart():
        fail("not multipart")
    parts = message.get_payload()
    names = [part.get_param("name") for part in parts]
    if names != [None] + list(EXPECTED) + ["totals.csv"]:
        fail("parts %r" % names)
    if parts[0].get_payload() != "Members by type for club for dates from 2001.01.10 to 2001.01.20":
        fail("first part %r" % parts[0].get_payload())
    for part in parts[1:]:
        name = part.get_param("name")
        description = part["Content-description"]
        if not description.startswith("club ") or not description.endswith(", 2001.01.10-2001.01.20"):
            fail("%s description %r" % (name, description))
        if part.get_content_type() != "text/plain" or part["Content-transfer-encoding"] != "7BIT":
            fail("%s type" % name)
        text = part.get_payload()
        if name == "totals.csv":
            lines = text.split("\r\n")
            if lines[0] != "Summary information for list club for dates from 2001.01.10 to 2001.01.20":
                fail("totals %r" % lines[0])
            totals = {row[0]: row[1].strip() for row in csv.reader(io.StringIO("\n".join(lines[1:]))) if row}
            if totals.get("Total expired members") != "3" or totals.get("New unsubscribed members") != "3":
                fail("totals %r" % totals)
            continue
        rows = list(csv.reader(io.StringIO(text, newline="")))
        if [field.strip() for field in rows[0]] != HEADER:
            fail("%s header %r" % (name, rows[0]))
        if any(len(row) != len(HEADER) for row in rows[1:]):
            fail("%s row width" % name)
        if [row[0] for row in rows[1:]] != EXPECTED[name]:
            fail("%s ids %r" % (name, [row[0] for row in rows[1:]]))
        for row in rows[1:]:
            fields = dict(zip(HEADER, row))
            if fields["List"] != "club":
                fail("%s list %r" % (name, row))
            if fields["Member ID"] == "9":
                # A comma makes the field quoted; the reader gets the name back whole.
                if fields["Full Name"] != "Ann, the First" or fields["Date Joined"] != "01/12/2001":
                    fail("ann %r" % row)
                # Quotes without a comma are doubled but not enclosed, so they read doubled.
                if fields["Comment"] != 'said ""hi""' or fields["Number Bounces"] != "2":
                    fail("ann comment %r" % row)
            if fields["Member ID"] == "100" and fields["Additional"] != "a,b":
                fail("cy %r" % row)
            if fields["Member ID"] == "102" and fields["Expire Date"] != "":
                fail("blank date %r" % row)
    print("ok: %d parts" % len(parts))


if __name__ == "__main__":
    main(sys.argv[1])
