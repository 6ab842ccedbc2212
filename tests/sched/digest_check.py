# Reads a queued MIME digest (header block, empty line, body) with Python's
# email package and prints what the digest test compares: the content type,
# the number of parts, and per part its type and, for embedded messages, the
# subject and body. Then, given the database directory, prints each archived
# posting's Digested mark and each log row's Title and Body as python3-dbfread
# reads them.
import email
import email.policy
import os
import sys

import dbfread

with open(sys.argv[1], "rb") as source:
    message = email.message_from_binary_file(source, policy=email.policy.compat32)
print("type:", message.get_content_type())
print("defects:", len(message.defects))
parts = message.get_payload()
print("parts:", len(parts))
for number, part in enumerate(parts):
    print(f"part {number}: {part.get_content_type()} defects {len(part.defects)}")
    if part.get_content_type() == "message/rfc822":
        inner = part.get_payload(0)
        print("  subject:", repr(inner["Subject"]))
        print("  reply-to:", repr(inner["Reply-To"]))
        print("  body:", repr(inner.get_payload()))
    else:
        print("  body:", repr(part.get_payload()))

database = sys.argv[2]
for record in dbfread.DBF(os.path.join(database, "messages.dbf"), load=True).records:
    print(f"posting {record['MESSAGEID']}: digested {record['DIGESTED']}")
for record in dbfread.DBF(os.path.join(database, "log.dbf"), load=True).records:
    print("log title:", repr(record["TITLE"]))
    print("log body:", repr(record["BODY"]))
