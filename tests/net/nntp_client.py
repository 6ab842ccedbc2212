# Dialogues with the NNTP server as news readers hold them: Python's nntplib
# where it serves, raw sockets for the bytes it hides. Each scenario starts the
# NNTP driver (a seeded database of its own), talks to it over loopback and
# checks the replies, the rows it stored and what it printed.
#
#   nntp_client.py DRIVER SCENARIO
#
# Exit status 0 when the scenario held; otherwise the first difference is
# printed and the status is 1.
import os
import shutil
import socket
import subprocess
import sys
import datetime
import hashlib
import json
import tempfile
import time
import warnings

with warnings.catch_warnings():
    warnings.simplefilter("ignore", DeprecationWarning)
    import nntplib

import dbfread

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from console_reader import ConsoleReader  # noqa: E402
from dns_zone import ZonePeer  # noqa: E402
from session_limit import ends_at_the_limit, half_close  # noqa: E402
from wcp_peer import Failed, expect, expect_in, read_to_end, read_until, run_scenario  # noqa: E402

DRIVER, SCENARIO = sys.argv[1], sys.argv[2]
BRAND = b"Newsy"
SECOND_ADDRESS = "127.0.53.75"
# The DNS server of every driver. Only the scenario that connects to the
# second address runs one there (the zone peer, which knows no name, so the
# reverse lookup of that address finds none); 127.0.0.1 is cached as
# "localhost" at start and never asked for, and HeloText keeps the start-up
# from asking about its own address.
DNS_ADDRESS = "127.0.53.76"
MEMBERS_ONLY = (b"480 This group is only available to members.  Please enter your email address and password "
                b"into your News Browser.\r\n")
RESTRICTED = (b"482 Sorry, but your email address or password is not correct.  Reading this group is restricted "
              b"to members only.\r\n")
NOT_CORRECT = b"502 Sorry, but your email address or password is not correct.\r\n"
ACCEPTED = b"281 Authentication accepted.\r\n"
MORE = b"381 More authentication information required.\r\n"
NOT_POSTED = b"441 Posting failed - no newsgroup of this server took the article, so nothing was posted.\r\n"


class Driver(ConsoleReader):
    def __init__(self, *settings, environment=None):
        self.directory = tempfile.mkdtemp(prefix="tovel_nntp_")
        words = [f"rebrandname={BRAND.decode()}", "NntpRecvPort=0", f"Bind={SECOND_ADDRESS}\n127.0.0.1",
                 "AdminEmail=admin@news.example", f"DNSServer={DNS_ADDRESS}", "HeloText=news.example", *settings]
        super().__init__([DRIVER, self.directory, *words], 120, environment=environment, stdin=subprocess.PIPE)
        self.ports = {}
        self.articles = {}
        for line in self.until("ready"):
            words = line.split()
            if words and words[0] == "listener":
                self.ports[words[2]] = int(words[3])
            elif words and words[0] == "article":
                self.articles[words[1]] = words[2]

    def connect(self, address="127.0.0.1"):
        return socket.create_connection((address, self.ports[address]), timeout=30)

    def reader(self):
        return nntplib.NNTP("127.0.0.1", self.ports["127.0.0.1"], usenetrc=False, timeout=30)

    def finish(self):
        if self.process.poll() is None:
            try:
                self.process.stdin.write(b"stop\n")
                self.process.stdin.close()
            except BrokenPipeError:
                pass
        status, out, err = super().finish()
        shutil.rmtree(self.directory, ignore_errors=True)
        expect("driver status", status, 0)
        if "stopped" not in out:
            raise Failed(f"the driver did not stop cleanly:\n{out}\n{err}")
        for line in err.splitlines():
            if line.startswith("Assertion") and ("socket" in line or "Tcp_Connection_Receiver" in line):
                raise Failed(f"a network object outlived the shutdown: {line}")
        return out, err

    def writes(self):
        """The send calls the driver has made so far."""
        self.process.stdin.write(b"writes\n")
        self.process.stdin.flush()
        return int(self.until_prefix("writes ").split()[1])

    def until_prefix(self, prefix):
        deadline = time.monotonic() + self.bound
        while True:
            line = self.lines.get(timeout=max(0.1, deadline - time.monotonic()))
            if line is None:
                raise self.ended_early(prefix)
            self.seen.append(line)
            if line.startswith(prefix):
                return line

    def archive_rows(self):
        """The archived postings by article number."""
        table = dbfread.DBF(os.path.join(self.directory, "messages.dbf"), load=True, char_decode_errors="replace")
        return {str(record["MESSAGEID"]): dict(record) for record in table.records}

    def table_bytes(self):
        """The stored bytes of the lists and archive tables, to show a command changed nothing."""
        return {name: open(os.path.join(self.directory, name), "rb").read()
                for name in ("lists.dbf", "messages.dbf", "words.dbf")}

    def inmail_rows(self):
        table = dbfread.DBF(os.path.join(self.directory, "inmail.dbf"), load=True, char_decode_errors="replace")
        return [dict(record) for record in table.records]


def greeting(address="localhost"):
    return b"200 " + address.encode() + b" " + BRAND + b" NNTP Service ready (posting ok).\r\n"


def opened(driver, address="127.0.0.1"):
    client = driver.connect(address)
    expect("greeting", read_until(client, b"\r\n"), greeting("localhost" if address == "127.0.0.1" else ""))
    return client


def ask(client, line, wanted):
    client.sendall(line + b"\r\n")
    got = read_until(client, b"\r\n")
    expect(f"reply to {line!r}", got, wanted)


def block(client, line):
    """The reply to line up to its terminating ".", as bytes."""
    client.sendall(line + b"\r\n")
    return read_until(client, b"\r\n.\r\n")


def scenario_commands():
    driver = Driver()
    client = opened(driver)
    client.sendall(b"HELP\r\n")
    expect("help", read_until(client, b".\r\n"),
           b"100 Legal commands\n  help\nReport problems to <admin@news.example>\r\n.\r\n")
    for line, reply in [(b"MODE READER", b"200 Hello, you can post.\r\n"),
                        (b"mode reader", b"200 Hello, you can post.\r\n"),
                        (b"MODE Stream", b"500 Sorry, but that command is not implemented in this server.\r\n"),
                        (b"MODE", b"500 Sorry, but that command is not implemented in this server\r\n"),
                        (b"MODE reader now", b"500 Sorry, but that command is not implemented in this server\r\n"),
                        (b"FooBar Baz  qux", b"500 Sorry, unknown command: 'FooBar Baz  qux'\r\n"),
                        (b"group\topen", b"500 Sorry, unknown command: 'group\topen'\r\n"),
                        (b"SLAVE", b"202 unsupported\r\n"),
                        (b"IHAVE <1@x>", b"437 article rejected - do not try again\r\n"),
                        (b"LIST bogus", b"500 not implemented.\r\n"),
                        (b"xover 1-2", b"412 Not in a newsgroup\r\n"),
                        (b"SEARCH x", b"501 syntax error: SEARCH x\r\n")]:
        ask(client, line, reply)
    # Nothing answers an empty line or one that begins with a space.
    client.sendall(b"\r\n quit\r\n\r\nSLAVE\r\n")
    expect("after empty lines", read_until(client, b"\r\n"), b"202 unsupported\r\n")
    client.sendall(b"Quit now\r\n")
    expect("quit", read_to_end(client), b"205 closing connection - goodbye!\r\n")

    # The support address is a setting of its own.
    driver.finish()
    dns = ZonePeer(DNS_ADDRESS)
    driver = Driver("NntpSupportEmail=news-help@news.example")
    client = opened(driver)
    client.sendall(b"help me\r\n")
    expect("help", read_until(client, b".\r\n"),
           b"100 Legal commands\n  help\nReport problems to <news-help@news.example>\r\n.\r\n")
    # A local address without a reverse name leaves the host name empty.
    second = opened(driver, SECOND_ADDRESS)
    second.sendall(b"QUIT\r\n")
    expect("quit", read_to_end(second), b"205 closing connection - goodbye!\r\n")
    # A line longer than the reader holds ends the session.
    client.sendall(b"HELP " + b"x" * 70000 + b"\r\n")
    expect("long line", read_to_end(client), b"500 Line too long\r\n")
    driver.finish()
    expect("reverse lookups", dns.queries(), ["PTR 75.53.0.127.in-addr.arpa"])
    dns.stop()


def scenario_reading():
    driver = Driver()
    a = driver.articles
    news = driver.reader()
    resp, count, first, last, name = news.group("open")
    expect("group open", (count, first, last, name), (3, int(a["dots"]), int(a["later"]), "open"))
    stored_body = [b".", b"line one", b".", b"..x", b".leading", b"", b"last line"]
    resp, info = news.body(a["dots"])
    expect("body lines", info.lines, stored_body)
    resp, head = news.head(a["dots"])
    expect("head lines", head.lines,
           [b"From: Dora <dora@example.com>", b"Subject: dots", b".Odd: header line", b"Newsgroups: open",
            b"Path: open", f"Message-Id: <{a['dots']}@open>".encode()])
    resp, article = news.article(a["dots"])
    expect("article lines", article.lines, head.lines + [b""] + stored_body)
    resp, number, message_id = news.stat(a["plain"])
    expect("stat", (number, message_id), (int(a["plain"]), f"<{a['plain']}@open>"))
    expect("next", news.next()[1], int(a["later"]))
    try:
        news.next()
        raise Failed("next past the last article")
    except nntplib.NNTPTemporaryError as error:
        expect("next at the end", str(error), "421 No next article in this group.")
    expect("last", news.last()[1], int(a["plain"]))
    expect("last", news.last()[1], int(a["dots"]))
    try:
        news.last()
        raise Failed("last before the first article")
    except nntplib.NNTPTemporaryError as error:
        expect("last at the start", str(error), "422 No previous to retrieve.")
    # An article of a members-only list: the group switches, the text is refused.
    try:
        news.article(a["secret"])
        raise Failed("members-only article sent")
    except nntplib.NNTPTemporaryError as error:
        expect("members only", str(error) + "\r\n", MEMBERS_ONLY.decode())
    news.quit()

    client = opened(driver)
    ask(client, b"BODY 1", b"412 Not in a newsgroup\r\n")
    ask(client, b"NEXT", b"412 Not in a newsgroup\r\n")
    ask(client, b"GROUP", b"501 newsgroup\r\n")
    ask(client, b"GROUP hidden", b"411 sorry, there is no newsgroup by the name of 'hidden'\r\n")
    ask(client, b"GROUP nosuch", b"411 sorry, there is no newsgroup by the name of 'nosuch'\r\n")
    ask(client, b"GROUP empty", b"211 0 0 0 empty\r\n")
    ask(client, b"NEXT", b"420 No current article has been selected.\r\n")
    ask(client, b"BODY", b"423 Bad article number\r\n")
    ask(client, b"ARTICLE", b"423 Too few parameters in 'article' command: should specify article number\r\n")
    ask(client, b"ARTICLE <abc@open>", b"423 Bad article number\r\n")
    ask(client, b"ARTICLE 99999", b"423 Bad article number\r\n")
    ask(client, b"GROUP OPEN", read_group_reply(driver, "OPEN"))
    # The bytes of the data blocks: stuffed lines, one empty line in ARTICLE only.
    dots = a["dots"].encode()
    # A number is the archive's number as written there: no leading zero, digits only.
    for written in (b"0" + dots, dots + b"x", b"+" + dots):
        ask(client, b"STAT " + written, b"423 Bad article number\r\n")
    head = (b"From: Dora <dora@example.com>\r\nSubject: dots\r\n..Odd: header line\r\nNewsgroups: open\r\n"
            b"Path: open\r\nMessage-Id: <" + dots + b"@open>\r\n")
    body = b"..\r\nline one\r\n..\r\n...x\r\n..leading\r\n\r\nlast line\r\n"
    expect("raw body", block(client, b"BODY <" + dots + b"@whatever>"),
           b"222 " + dots + b" <" + dots + b"@open> body\r\n" + body + b".\r\n")
    expect("raw head", block(client, b"HEAD " + dots),
           b"221 " + dots + b" <" + dots + b"@open> head\r\n" + head + b".\r\n")
    ask(client, b"GROUP open", read_group_reply(driver, "open"))
    expect("raw article", block(client, b"ARTICLE " + dots),
           b"220 " + dots + b" <" + dots + b"@open> article\r\n" + head + b"\r\n" + body + b".\r\n")
    ask(client, b"STAT " + a["secret"].encode(), b"423 no such article number in this group.\r\n")
    expect("listgroup", block(client, b"LISTGROUP"),
           b"211 Article list follows\r\n" + b"".join(a[k].encode() + b"\r\n" for k in ("dots", "plain", "later")) +
           b".\r\n")
    ask(client, b"LISTGROUP closed", MEMBERS_ONLY)
    ask(client, b"STAT", MEMBERS_ONLY)
    client.sendall(b"QUIT\r\n")
    read_to_end(client)
    driver.finish()


def read_group_reply(driver, name):
    a = driver.articles
    # The name is repeated as typed; the archive finds the list in any case.
    return f"211 3 {a['dots']} {a['later']} {name}\r\n".encode()


def scenario_authentication():
    driver = Driver()
    a = driver.articles
    secret = a["secret"].encode()
    # (lines sent, the reply each gets) per session
    sessions = [
        # A member whose row has an empty password is never let in: not by the
        # address alone, not with any password, not with an empty one.
        [(b"GROUP closed", None), (b"AUTHINFO USER bob@example.com", MORE), (b"STAT " + secret, MEMBERS_ONLY),
         (b"AUTHINFO PASS anything", RESTRICTED), (b"STAT " + secret, MEMBERS_ONLY),
         (b"AUTHINFO PASS", NOT_CORRECT), (b"STAT " + secret, MEMBERS_ONLY),
         (b"ARTICLE " + secret, MEMBERS_ONLY), (b"XOVER " + secret, MEMBERS_ONLY)],
        [(b"AUTHINFO USER bob@example.com", MORE), (b"AUTHINFO PASS anything", RESTRICTED),
         (b"GROUP closed", None), (b"STAT " + secret, MEMBERS_ONLY)],
        # A member with a password reads after the 281.
        [(b"GROUP closed", None), (b"AUTHINFO USER alice@example.com", MORE),
         (b"AUTHINFO PASS alicepw", ACCEPTED),
         (b"STAT " + secret, b"223 " + secret + b" <" + secret + b"@closed> status\r\n")],
        [(b"GROUP closed", None), (b"AUTHINFO USER alice@example.com", MORE),
         (b"AUTHINFO PASS wrong", RESTRICTED), (b"STAT " + secret, MEMBERS_ONLY)],
        # Before any group nothing is granted by an address alone.
        [(b"AUTHINFO USER alice@example.com", MORE), (b"AUTHINFO USER nobody@example.com", MORE)],
        # Credentials before the group stay in force; the set only grows.
        [(b"AUTHINFO USER alice@example.com", MORE), (b"AUTHINFO PASS alicepw extra", ACCEPTED),
         (b"AUTHINFO USER carol@example.com", MORE), (b"AUTHINFO PASS wrong", RESTRICTED),
         (b"AUTHINFO USER nobody@example.com", MORE), (b"AUTHINFO USER bob@example.com", MORE),
         (b"AUTHINFO PASS anything", RESTRICTED),
         (b"GROUP closed", None), (b"STAT " + secret, b"223 " + secret + b" <" + secret + b"@closed> status\r\n")],
        [(b"AUTHINFO", NOT_CORRECT), (b"AUTHINFO USER", NOT_CORRECT), (b"AUTHINFO PASS", NOT_CORRECT),
         (b"AUTHINFO GENERIC x y", NOT_CORRECT), (b"authinfo simple a b", NOT_CORRECT)],
        # A server administrator reads everything, by name or address.
        [(b"GROUP siteonly", None), (b"AUTHINFO USER Root", MORE), (b"AUTHINFO PASS rootpw", ACCEPTED),
         (b"GROUP closed", None), (b"STAT " + secret, b"223 " + secret + b" <" + secret + b"@closed> status\r\n")],
        [(b"GROUP closed", None), (b"AUTHINFO USER root@example.com", MORE), (b"AUTHINFO PASS rootpw", ACCEPTED)],
        # A site administrator reads the lists of the sites named, no others.
        [(b"GROUP siteonly", None), (b"AUTHINFO USER north@example.com", MORE),
         (b"AUTHINFO PASS northpw", ACCEPTED), (b"GROUP closed", None), (b"STAT " + secret, MEMBERS_ONLY)],
        # An administrator always needs a password.
        [(b"GROUP closed", None), (b"AUTHINFO USER Root", MORE), (b"AUTHINFO USER Norther", MORE)],
        # A name with spaces is joined with single spaces.
        [(b"GROUP closed", None), (b"AUTHINFO USER alice@example.com   ", MORE),
         (b"AUTHINFO PASS alicepw", ACCEPTED)],
    ]
    for number, session in enumerate(sessions):
        client = opened(driver)
        for line, reply in session:
            if reply is None:
                client.sendall(line + b"\r\n")
                read_until(client, b"\r\n")
            else:
                ask(client, line, reply)
        client.sendall(b"QUIT\r\n")
        read_to_end(client)

    # The same through nntplib.
    news = driver.reader()
    news.login("alice@example.com", "alicepw")
    news.group("closed")
    resp, article = news.article(a["secret"])
    expect_in("SMTPFrom in ARTICLE", b"\n".join(article.lines), b"From: Closed List <closed@lists.example>")
    resp, head = news.head(a["secret"])
    expect_in("stored From in HEAD", b"\n".join(head.lines), b"From: Alice <alice@example.com>")
    news.quit()
    # Refused logins through nntplib: a wrong password, and any password of the
    # member stored without one; the group stays closed to both.
    for user, password, read in (("alice@example.com", "wrong", "body"), ("bob@example.com", "anything", "article")):
        news = driver.reader()
        try:
            news.login(user, password)
            raise Failed(f"{user} logged in with {password!r}")
        except nntplib.NNTPTemporaryError as error:
            expect(f"login of {user}", str(error).encode() + b"\r\n", RESTRICTED)
        news.group("closed")
        try:
            getattr(news, read)(a["secret"])
            raise Failed(f"members-only {read} sent to {user}")
        except nntplib.NNTPTemporaryError as error:
            expect_in("members only", str(error), "480 ")
        news.quit()
    driver.finish()


def scenario_trace():
    driver = Driver("trace")
    client = opened(driver)
    ask(client, b"AUTHINFO USER alice@example.com", MORE)
    ask(client, b"AUTHINFO PASS s3cret", RESTRICTED)
    ask(client, b"authinfo   pass   s3cret more", RESTRICTED)
    ask(client, b"AUTHINFO PASS\ts3cret", NOT_CORRECT)
    client.sendall(b"QUIT\r\n")
    read_to_end(client)
    out, err = driver.finish()
    expect_in("trace of the line", out, "NNTP <-- AUTHINFO PASS XXXXX")
    expect_in("trace of the command", out, "from line: AUTHINFO PASS XXXXX")
    if "s3cret" in out or "s3cret" in err:
        raise Failed("the password reached the trace")


def post(client, lines):
    ask(client, b"POST", b"340 send article to be posted. End with <str.Punctuation.CR-LF>.<str.Punctuation.CR-LF>.\r\n")
    client.sendall(b"".join(line + b"\r\n" for line in lines) + b".\r\n")
    return read_until(client, b"\r\n")


def scenario_posting():
    driver = Driver()
    client = opened(driver)
    posted = b"240 article posted ok\r\n"
    expect("dots", post(client, [b"From: Poster <poster@example.com>", b"Newsgroups: open", b"Subject: s1",
                                 b"Date: Thu, 17 Dec 2026 03:00:00 +0000", b"", b"..", b"", b"..x", b".y", b"",
                                 b"end"]), posted)
    expect("second post", post(client, [b"Newsgroups: open", b"Subject: s2", b"", b"second"]), posted)
    expect("two lists", post(client, [b"Newsgroups: closed , open", b"Subject: s3", b"", b"both"]), posted)
    expect("capitals", post(client, [b"Newsgroups: OPEN, nosuch", b"Subject: s4", b"", b"caps"]), posted)
    expect("unknown only", post(client, [b"Newsgroups: nosuch, other", b"Subject: s5", b"", b"nowhere"]), NOT_POSTED)
    expect("no group at all", post(client, [b"Subject: s6", b"", b"nowhere"]), NOT_POSTED)
    no_body = b"441 Posting failed - your posting appears to have no message body.\r\n"
    expect("no body", post(client, [b"Newsgroups: open", b"Subject: s7"]), no_body)
    expect("empty body", post(client, [b"Newsgroups: open", b"Subject: s7", b""]), no_body)
    # The text splits at its first empty line; one that begins with it is all header.
    expect("begins empty", post(client, [b"", b"", b"Newsgroups: open", b"text"]), no_body)
    ask(client, b"GROUP empty", b"211 0 0 0 empty\r\n")
    expect("selected group", post(client, [b"Subject: s8", b"", b"to the group"]), posted)
    client.sendall(b"QUIT\r\n")
    read_to_end(client)

    news = driver.reader()
    news.post(b"From: Reader <reader@example.com>\r\nNewsgroups: open\r\nSubject: s9\r\n\r\n.dotted\r\nplain\r\n")
    long_from = "L" * 190 + " <long@example.com>"
    news.post(f"From: {long_from}\r\nNewsgroups: open\r\nSubject: s10\r\n\r\nlong sender\r\n".encode())
    news.quit()

    rows = driver.inmail_rows()
    expect("rows", [(r["TO"], r["HDRSUBJECT"]) for r in rows],
           [("open", "s1"), ("open", "s2"), ("closed", "s3"), ("open", "s3"), ("OPEN", "s4"), ("empty", "s8"),
            ("open", "s9"), ("open", "s10")])
    # The storage keeps memo texts with CR LF line ends.
    for row in rows:
        row["BODY"] = row["BODY"].replace("\r\n", "\n")
    first = rows[0]
    expect("body", first["BODY"], ".\n\n.x\ny\n\nend\n")
    expect("columns", (first["HDRTO"], first["STATUS"], first["TYPE"], first["BYEMAIL"], first["HDRFROM"],
                       first["HDRFROMSPC"], first["HDRDATE"], str(first["PRIORITY"])),
           ("open", "new", "unknown", True, "Poster <poster@example.com>", "Poster <poster@example.com>",
            "Thu, 17 Dec 2026 03:00:00 +0000", "5"))
    expect_in("To header", first["HDRALL"], "To: open")
    expect_in("X-Mailer", first["HDRALL"], "X-Mailer: " + BRAND.decode() + " Newsgroup Interface")
    expect("second body", rows[1]["BODY"], "second\n")
    expect_in("To keeps the spaces", rows[2]["HDRALL"], "To: closed , open")
    expect("nntplib body", rows[6]["BODY"], ".dotted\nplain\n")
    expect("long sender", (rows[7]["HDRFROM"], rows[7]["HDRFROMSPC"]), (long_from[:200], long_from[:200]))
    expect_in("long sender in the header", rows[7]["HDRALL"], "From: " + long_from)
    out, err = driver.finish()
    expect_in("notification", err, "No Newsgroup header found!")


def scenario_big_post():
    driver = Driver()
    limit = 10485760
    head = b"Newsgroups: open\nSubject: big\n\n"
    line = b"x" * 999
    count = (limit - len(head)) // (len(line) + 1)
    rest = limit - len(head) - count * (len(line) + 1) - 1
    lines = [b"Newsgroups: open", b"Subject: big", b""] + [line] * count + [b"y" * rest]
    client = opened(driver)
    expect("exactly the limit", post(client, lines), b"240 article posted ok\r\n")
    client.sendall(b"QUIT\r\n")
    read_to_end(client)
    client = opened(driver)
    ask(client, b"POST", b"340 send article to be posted. End with <str.Punctuation.CR-LF>.<str.Punctuation.CR-LF>.\r\n")
    lines[-1] += b"y"
    client.sendall(b"".join(piece + b"\r\n" for piece in lines))
    expect("one byte more", read_to_end(client),
           b"441 Requested posting action aborted; Exceeded 10mb maximum message size\r\n")
    rows = driver.inmail_rows()
    expect("rows", len(rows), 1)
    expect("stored size", len(rows[0]["BODY"].replace("\r\n", "\n")), limit - len(head))
    driver.finish()


def scenario_silence():
    driver = Driver("read-seconds=2")
    client = opened(driver)
    started = time.monotonic()
    expect("silent reader", read_to_end(client), b"")
    if time.monotonic() - started > 20:
        raise Failed("the silent session outlived its budget")
    client = opened(driver)
    ask(client, b"POST", b"340 send article to be posted. End with <str.Punctuation.CR-LF>.<str.Punctuation.CR-LF>.\r\n")
    client.sendall(b"Newsgroups: open\r\n\r\nhalf an article\r\n")
    expect("silent poster", read_to_end(client), b"")
    expect("rows", driver.inmail_rows(), [])
    driver.finish()


GROUPS_WITH_ARTICLES = ["closed", "news", "open", "siteonly"]


def data_lines(reply):
    """The lines of a data block between its first line and ".", unstuffed."""
    lines = reply.split(b"\r\n")
    expect("block end", lines[-2:], [b".", b""])
    return [line[1:] if line.startswith(b"..") else line for line in lines[1:-2]]


def ranges(driver, names, flag):
    rows = driver.archive_rows()
    lines = []
    for name in names:
        ids = sorted(int(k) for k, row in rows.items() if row["LIST"] == name)
        lines.append(f"{name} {ids[-1]} {ids[0]} {flag}" if ids else f"{name} 0 0 {flag}")
    return [line.encode() for line in lines]


def blank_tabs(text, line_ends=True):
    text = text.replace("\t", " ")
    return text.replace("\r", " ").replace("\n", " ") if line_ends else text


def overview_fields(row, references):
    body = row["BODY"]
    return [blank_tabs(row["HDRSUBJECT"]), blank_tabs(row["HDRFROM"]), blank_tabs(row["HDRDATE"]),
            f"<{row['MESSAGEID']}@{row['LIST']}>", references, str(len(body.encode())), str(body.count("\n"))]


def scenario_gmt():
    """NEWGROUPS and NEWNEWS read a moment followed by GMT as UTC and one
    without it as the server's local time, in zones east and west of UTC. The
    groups and articles were made moments ago; each moment lies hours away
    from now, so only the right reading of the zone lists them or not."""
    for zone, hours_east in (("TOV-10", 10), ("TOV+7", -7)):
        driver = Driver(environment={**os.environ, "TZ": zone})
        a = driver.articles
        groups = b"231 New newsgroups follow.\r\n" + b"".join(
            line + b"\r\n" for line in ranges(driver, GROUPS_WITH_ARTICLES, "n")) + b".\r\n"
        no_groups = b"231 New newsgroups follow.\r\n.\r\n"
        articles = b"230 New news follows\r\n" + b"".join(
            f"<{a[k]}@open>\r\n".encode() for k in ("dots", "plain", "later")) + b".\r\n"
        no_articles = b"230 New news follows\r\n.\r\n"
        utc_now = datetime.datetime.now(datetime.timezone.utc).replace(tzinfo=None)
        local_now = utc_now + datetime.timedelta(hours=hours_east)
        # (moment, whether GMT follows it, listed)
        table = [(utc_now - datetime.timedelta(hours=1), True, True),
                 (utc_now + datetime.timedelta(hours=1), True, False),
                 (local_now - datetime.timedelta(hours=1), False, True),
                 (local_now + datetime.timedelta(hours=1), False, False),
                 # Read in the wrong zone each of these would list the opposite.
                 (utc_now + datetime.timedelta(hours=hours_east / 2), True, hours_east < 0),
                 (local_now - datetime.timedelta(hours=hours_east / 2), False, hours_east > 0)]
        client = opened(driver)
        for moment, gmt, listed in table:
            words = moment.strftime("%y%m%d %H%M%S").encode() + (b" GMT" if gmt else b"")
            expect(f"NEWGROUPS {words!r} under {zone}", block(client, b"NEWGROUPS " + words),
                   groups if listed else no_groups)
            expect(f"NEWNEWS open {words!r} under {zone}", block(client, b"NEWNEWS open " + words),
                   articles if listed else no_articles)
        # The word is a keyword: any letter case, distributions behind it.
        between = (utc_now + datetime.timedelta(hours=hours_east / 2)).strftime("%y%m%d %H%M%S").encode()
        expect(f"gmt in lower case under {zone}", block(client, b"NEWGROUPS " + between + b" gmt <news.*>"),
               groups if hours_east < 0 else no_groups)
        client.sendall(b"QUIT\r\n")
        read_to_end(client)
        driver.finish()


def scenario_listings():
    driver = Driver()
    a = driver.articles
    before = driver.table_bytes()
    everything = ["closed", "empty", "news", "open", "siteonly"]
    news = driver.reader()
    resp, groups = news.list()
    expect("active list", [(g.group, g.last, g.first, g.flag) for g in groups],
           [tuple(line.decode().split()) for line in ranges(driver, everything, "y")])
    expect("descriptions", news.descriptions("*")[1],
           {"closed": "The closed list", "empty": "The empty list", "news": ".news of the day",
            "open": "The open list", "siteonly": "The siteonly list"})
    resp, groups = news.newgroups(datetime.date(2000, 1, 1))
    expect("newgroups", groups and [(g.group, g.last, g.first, g.flag) for g in groups],
           [tuple(line.decode().split()) for line in ranges(driver, GROUPS_WITH_ARTICLES, "n")])
    resp, ids = news.newnews("news", datetime.datetime(2000, 1, 1))
    expect("newnews", ids, [f"<{a[k]}@news>" for k in ("hello", "folded", "reply", "spam")])
    news.quit()

    client = opened(driver)
    fmt = (b"215 Order of fields in overview database.\r\nSubject:\r\nFrom:\r\nDate:\r\nMessage-ID:\r\n"
           b"References:\r\nBytes:\r\nLines:\r\n.\r\n")
    active = b"215 Newsgroups in form \"group high low flags\"\r\n" + b"".join(
        line + b"\r\n" for line in ranges(driver, everything, "y")) + b".\r\n"
    described = b"215 Descriptions in form \"group description\"\r\n"
    for line, wanted in [(b"LIST", active), (b"LIST ACTIVE", active), (b"list active", active),
                         (b"LIST OVERVIEW.FMT", fmt), (b"list overview.fmt more", fmt),
                         (b"LIST EXTENSIONS", b"215 information follows \r\nSEARCH\r\n.\r\n"),
                         (b"LIST SRCHFIELDS", b"215 information follows \r\n:TEXT\r\n.\r\n"),
                         (b"LIST SEARCHES x", b"215 information follows \r\n*\r\n.\r\n"),
                         (b"LIST NEWSGROUPS ***", described + b"closed\tThe closed list\r\nempty\tThe empty list\r\n"
                          b"news\t.news of the day\r\nopen\tThe open list\r\nsiteonly\tThe siteonly list\r\n.\r\n"),
                         (b"LIST NEWSGROUPS *OSE*", described + b"closed\tThe closed list\r\n.\r\n"),
                         (b"LIST NEWSGROUPS n*s", described + b".\r\n"),
                         (b"LIST NEWSGROUPS *SALES*", described + b".\r\n"),
                         (b"NEWGROUPS 000101 000000", b"231 New newsgroups follow.\r\n" + b"".join(
                             line + b"\r\n" for line in ranges(driver, GROUPS_WITH_ARTICLES, "n")) + b".\r\n"),
                         (b"NEWGROUPS 991231 235959 GMT", b"231 New newsgroups follow.\r\n" + b"".join(
                             line + b"\r\n" for line in ranges(driver, GROUPS_WITH_ARTICLES, "n")) + b".\r\n"),
                         (b"NEWGROUPS 510101 000000", b"231 New newsgroups follow.\r\n" + b"".join(
                             line + b"\r\n" for line in ranges(driver, GROUPS_WITH_ARTICLES, "n")) + b".\r\n"),
                         (b"NEWGROUPS 501231 235959", b"231 New newsgroups follow.\r\n.\r\n"),
                         (b"NEWNEWS open 000101 000000 GMT", b"230 New news follows\r\n" + b"".join(
                             f"<{a[k]}@open>\r\n".encode() for k in ("dots", "plain", "later")) + b".\r\n"),
                         (b"NEWNEWS open 500101 000000", b"230 New news follows\r\n.\r\n")]:
        expect(f"reply to {line!r}", block(client, line), wanted)
    for line, wanted in [(b"LIST ACTIVE open", b"500 not implemented.\r\n"),
                         (b"LIST bogus", b"500 not implemented.\r\n"),
                         (b"NEWGROUPS 0001010 000000", b"501 yymmdd hhmmss [\"GMT\"] [<distributions>]\r\n"),
                         (b"NEWGROUPS 000101", b"501 yymmdd hhmmss [\"GMT\"] [<distributions>]\r\n"),
                         (b"NEWNEWS open 000101", b"501 newsgroups yymmdd hhmmss [\"GMT\"] [<distributions>]\r\n"),
                         (b"NEWNEWS open 00010 000000", b"501 yymmdd hhmmss [\"GMT\"] [<distributions>]\r\n"),
                         (b"NEWNEWS closed 000101 000000", MEMBERS_ONLY),
                         (b"NEWNEWS * 000101 000000", MEMBERS_ONLY)]:
        ask(client, line, wanted)
    # The server administrator may read every name, * included; no list bears it.
    ask(client, b"AUTHINFO USER root@example.com", MORE)
    ask(client, b"AUTHINFO PASS rootpw", ACCEPTED)
    expect("newnews *", block(client, b"NEWNEWS * 000101 000000"), b"230 New news follows\r\n.\r\n")
    expect("newnews quoted", block(client, b"NEWNEWS x'.OR.'1=1 000101 000000"), b"230 New news follows\r\n.\r\n")
    expect("newnews quoted", block(client, b"NEWNEWS open\".OR.\"x 000101 000000"), b"230 New news follows\r\n.\r\n")
    client.sendall(b"QUIT\r\n")
    read_to_end(client)
    expect("tables unchanged", driver.table_bytes() == before, True)
    out, err = driver.finish()
    expect_in("notification", err, "Unknown 'list' command: bogus")


def scenario_overview():
    driver = Driver()
    a = driver.articles
    rows = driver.archive_rows()
    before = driver.table_bytes()
    news = driver.reader()
    news.group("news")
    wanted = [(int(a[k]), overview_fields(rows[a[k]], "<1@news>   <2@news>" if k == "reply" else ""))
              for k in ("hello", "folded", "reply", "spam")]
    names = ["subject", "from", "date", "message-id", "references", ":bytes", ":lines"]
    for how in ("over", "xover"):
        resp, lines = news.over((int(a["hello"]), None)) if how == "over" else news.xover(a["hello"], a["spam"])
        expect(how, [(number, [fields[n] for n in names]) for number, fields in lines], wanted)
    resp, lines = news.xhdr("Subject", f"{a['hello']}-")
    # A folded subject is one line, its line break blanked.
    expect("xhdr subject", lines, [
        (a["hello"], "hello world"), (a["folded"], "a folded  \tsubject line"), (a["reply"], "Re:\thello foo"),
        (a["spam"], "buy now")])
    news.quit()

    client = opened(driver)
    for line in (b"XOVER", b"XOVER 1-", b"XHDR Subject 1", b"XPAT Subject 1- foo"):
        ask(client, line, b"412 Not in a newsgroup\r\n")
    ask(client, b"GROUP closed", b"211 1 " + a["secret"].encode() + b" " + a["secret"].encode() + b" closed\r\n")
    for line in (b"XOVER", b"XHDR Subject 1-", b"XPAT Subject 1- foo"):
        ask(client, line, MEMBERS_ONLY)
    ask(client, b"GROUP news", f"211 4 {a['hello']} {a['spam']} news\r\n".encode())

    def over(*keys):
        return b"224 data follows\r\n" + b"".join(
            ("\t".join([a[k]] + overview_fields(rows[a[k]], "<1@news>   <2@news>" if k == "reply" else "")) +
             "\r\n").encode() for k in keys) + b".\r\n"

    h, f, r, s = (a[k] for k in ("hello", "folded", "reply", "spam"))
    xover_cases = [("XOVER", over("hello")), (f"XOVER {f}-", over("folded", "reply", "spam")),
                   (f"XOVER -{f}", over("folded", "reply", "spam")), (f"XOVER {f}-{r}-{s}", over("folded")),
                   (f"XOVER {f}-{r}", over("folded", "reply")), (f"XOVER {r}", over("reply")),
                   ("XOVER -", over()), ("XOVER 1'.OR.'1", over()), ("XOVER 1-9'.OR.'1=1", over())]
    for line, wanted in xover_cases:
        expect(f"reply to {line!r}", block(client, line.encode()), wanted)
    # The TAB of the folded References is blanked with its line break.
    expect("references", block(client, f"XOVER {r}".encode()).count(b"\t"), 7)

    def hdr(name, pairs):
        return (f"221 {name} fields follow\r\n" + "".join(f"{n} {v}\r\n" for n, v in pairs) + ".\r\n").encode()

    xhdr_cases = [(f"XHDR Subject {h}", hdr("subject", [(h, "hello world")])),
                  (f"XHDR SUBJECT {f}", hdr("subject", [(f, "a folded  \tsubject line")])),
                  (f"XHDR Message-ID {f}", hdr("message-id", [(f, f"<{f}@news>")])),
                  (f"XHDR Message-ID {f}-", hdr("message-id", [(k, f"<{k}@news>") for k in (f, r, s)])),
                  (f"XHDR Message-ID <{r}@news>", hdr("message-id", [(r, f"<{r}@news>")])),
                  (f"XHDR X-Mailer {f}", hdr("x-mailer", [(f, "Quill 2")])),
                  (f"XHDR X-Mailer {h}", hdr("x-mailer", [(h, "")])),
                  (f"XHDR References {r}", hdr("references", [(r, "<1@news>  \t<2@news>")])),
                  (f"XHDR Subject {f}-{r}-{s}", hdr("subject", [(f, "a folded  \tsubject line")])),
                  ("XHDR Subject 1'.OR.'1", hdr("subject", [])),
                  ("XHDR Message-ID 1'.OR.'1", hdr("message-id", []))]
    for line, wanted in xhdr_cases:
        expect(f"reply to {line!r}", block(client, line.encode()), wanted)
    ask(client, b"XHDR Subject", b"430 Unknown xhdr command: XHDR Subject\r\n")
    ask(client, b"XPAT Subject 1-", b"430 Unknown search command: XPAT Subject 1-\r\n")
    # The word index has indexed the seeded postings: foo is in the subject of
    # reply and in the body of hello. A term is looked up as written, not cut
    # as the index cuts text: hello2 is no word of the index (hello is), and
    # neither is a number (the year of the Date lines).
    for line, wanted in [("XPAT Subject 1- *foo*", [f"{r} foo  foo "]),
                         ("XPAT Subject 1- hello2", []), ("XPAT Date 1- 2026", []),
                         ("XPAT From 1- foo", [f"{r} foo  foo "]),
                         ("XPAT :text 1- foo", [f"{r} TEXT", f"{h} TEXT"]),
                         (f"XPAT :TEXT {r} foo", [f"{r} TEXT"]),
                         (f"XPAT :text -{r} foo", [f"{r} TEXT"]),
                         (f"XPAT :text <{h}@news> foo", [f"{h} TEXT"]),
                         ("XPAT :text 1- world hello", [f"{r} TEXT", f"{h} TEXT"]),
                         ("XPAT Subject 1- hello foo foo", [f"{r} hello foo foo  hello foo foo "]),
                         ("XPAT Subject 1- *** *", []), ("XPAT :text 1- nowhere", [])]:
        expect(f"reply to {line!r}", data_lines(block(client, line.encode())), [w.encode() for w in wanted])
    client.sendall(b"QUIT\r\n")
    read_to_end(client)
    expect("tables unchanged", driver.table_bytes() == before, True)
    out, err = driver.finish()
    expect_in("xover notification", err, f"Too many message ids for xover: XOVER {f}-{r}-{s}")
    expect_in("xhdr notification", err, f"Too many message ids for xhdr: XHDR Subject {f}-{r}-{s}")


def scenario_search():
    driver = Driver()
    a = driver.articles
    rows = driver.archive_rows()
    h, f, r, s = (a[k] for k in ("hello", "folded", "reply", "spam"))

    def result(*ids):
        lines = []
        for i in ids:
            row = rows[i]
            body = row["BODY"]
            fields = [f"{i}:{i}", blank_tabs(row["HDRSUBJECT"], False), blank_tabs(row["HDRFROM"], False),
                      blank_tabs(row["HDRDATE"], False), f"<{i}@news>", "", str(len(body.encode())),
                      str(body.count("\n"))]
            lines.append("\t".join(fields).encode())
        return lines

    client = opened(driver)
    ask(client, b"SEARCH NEWSGROUPS news TEXT hello", b"501 syntax error: SEARCH NEWSGROUPS news TEXT hello\r\n")
    ask(client, b"GROUP open", read_group_reply(driver, "open"))
    ask(client, b"SEARCH NEWSGROUPS * TEXT a b",
        b"502 Sorry, you are only allowed to search one NewsGroup at a time.\r\n")
    # The current group is still open.
    expect("after 502", data_lines(block(client, b"LISTGROUP")), [a[k].encode() for k in ("dots", "plain", "later")])
    for line, wanted in [("SEARCH NEWSGROUPS news TEXT hello world", result(r, h)),
                         ("search newsgroups news text hello world", result(r, h)),
                         ("SEARCH NEWSGROUPS news TEXT NOT spam", result(h, f, r)),
                         ("SEARCH NEWSGROUPS news text Not spam", result(h, f, r)),
                         ("SEARCH NEWSGROUPS news NOT spam TEXT world", result(r, h)),
                         ("SEARCH NEWSGROUPS news TEXT world hello NOT foo", []),
                         ("SEARCH NEWSGROUPS news TEXT world NOT again", result(s, h)),
                         ("SEARCH NEWSGROUPS news TEXT NOT *** spam", result(h, f, r)),
                         ("SEARCH NEWSGROUPS news TEXT *** \"**\"", []),
                         ("SEARCH NEWSGROUPS \"news\" HEADER Hello World", result(r, h)),
                         ("SEARCH TEXT again now hello world", []),
                         ("SEARCH TEXT again hello world foo", result(r))]:
        expect(f"reply to {line!r}", data_lines(block(client, line.encode())), wanted)
    expect("first line", block(client, b"SEARCH NEWSGROUPS news TEXT NOT spam").split(b"\r\n")[0],
           b"224 search results follow")
    # A refused group becomes the current group all the same.
    ask(client, b"SEARCH NEWSGROUPS closed TEXT a b", MEMBERS_ONLY)
    ask(client, b"XOVER", MEMBERS_ONLY)
    ask(client, b"SEARCH TEXT a b c d", MEMBERS_ONLY)
    ask(client, b"SEARCH NEWSGROUPS x'.OR.'1 TEXT a b", MEMBERS_ONLY)
    client.sendall(b"QUIT\r\n")
    read_to_end(client)
    driver.finish()


# Searches over 2,000 generated postings give the article numbers kept in
# nntp_search_hits.txt (written afresh when TOVEL_WRITE_HITS is set): two
# words, an excluded word, header words, and XPAT over the text (one word and
# two) and over a header.
BULK_SEARCHES = ["SEARCH NEWSGROUPS news TEXT garden river",
                 "SEARCH NEWSGROUPS news TEXT garden NOT river",
                 "SEARCH NEWSGROUPS news TEXT kernel printer NOT weather",
                 "SEARCH NEWSGROUPS news HEADER weather kernel",
                 "SEARCH NEWSGROUPS news TEXT alice gears",
                 "XPAT :text 1- kernel printer",
                 "XPAT :text 1- coffee",
                 "XPAT Subject 1- weather",
                 "XPAT From 1- carol"]
HITS_FILE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "nntp_search_hits.txt")


def scenario_bulk_search():
    driver = Driver("postings=2000")
    client = opened(driver)
    # The fixture's 4 postings of news and 1,960 generated ones.
    ask(client, b"GROUP news", f"211 1964 {driver.articles['hello']} 2009 news\r\n".encode())
    got = {}
    for line in BULK_SEARCHES:
        got[line] = " ".join(row.split(b"\t")[0].split(b" ")[0].decode() for row in data_lines(block(client, line.encode())))
    client.sendall(b"QUIT\r\n")
    read_to_end(client)
    driver.finish()
    if os.environ.get("TOVEL_WRITE_HITS"):
        with open(HITS_FILE, "w") as out:
            out.writelines(f"{line}={hits}\n" for line, hits in got.items())
    with open(HITS_FILE) as kept_file:
        kept = dict(line.rstrip("\n").split("=", 1) for line in kept_file if line.strip())
    expect("searches kept", sorted(kept), sorted(BULK_SEARCHES))
    for line in BULK_SEARCHES:
        expect(f"hits of {line!r}", got[line], kept[line])
    expect("common searches hit many", len(kept["XPAT :text 1- coffee"].split()) > 100, True)


def scenario_session_limit():
    driver = Driver()
    clients = [opened(driver) for _ in range(100)]
    busy = driver.connect()
    expect("101st", read_to_end(busy),
           b"502 localhost " + BRAND + b" NNTP Service too busy with 101 current connectios, please try again "
           b"later (posting ok).\r\n")
    clients.pop().close()
    # The closed session is uncounted once its thread sees the end.
    deadline = time.monotonic() + 30
    while True:
        again = driver.connect()
        reply = read_until(again, b"\r\n")
        if reply == greeting():
            break
        if time.monotonic() > deadline:
            raise Failed(f"no greeting after a session ended: {reply!r}")
        again.close()
        time.sleep(0.2)
    for client in clients:
        client.close()
    again.close()
    out, err = driver.finish()
    expect_in("notification", err, "Note: more than 101 incoming NNTP connections requested, so telling new NNTP "
                                   "connectsion requests to try back later.")



def scenario_ends_at_the_limit():
    """Every way a session ends gives its place back before the reader sees
    the end, and once: a reader that connects again at once is served."""
    driver = Driver()
    head = b"Newsgroups: open\r\nSubject: big\r\n\r\n"
    line = b"x" * 998 + b"\r\n"
    too_big = head + line * (10485760 // 999 + 1) + b".\r\n"

    def sent(text, reply):
        def end(client):
            client.sendall(text)
            return reply
        return end

    endings = [
        ("QUIT", sent(b"QUIT\r\n", b"205 closing connection - goodbye!\r\n")),
        ("a line too long", sent(b"x" * 65636, b"500 Line too long\r\n")),
        ("an article too big", sent(b"POST\r\n" + too_big,
                                    b"340 send article to be posted. End with <str.Punctuation.CR-LF>."
                                    b"<str.Punctuation.CR-LF>.\r\n441 Requested posting action aborted; "
                                    b"Exceeded 10mb maximum message size\r\n")),
        ("the reader closing", half_close),
    ]
    refusal = (b"502 localhost " + BRAND + b" NNTP Service too busy with 101 current connectios, please try again "
               b"later (posting ok).\r\n")
    try:
        ends_at_the_limit(100, lambda: opened(driver), driver.connect, endings, refusal)
    finally:
        # It also fails on a count left over at the shutdown.
        driver.finish()


# The replies of the reading commands, whole, as recorded in nntp_replies.json
# (NNTP_RECORD=1 writes that file from the server as it answers now; a reply
# over 4 KB is kept as its length and SHA-256): per session the lines sent,
# "{key}" standing for the number of the fixture's posting of that name.
REPLIES = os.path.join(os.path.dirname(os.path.abspath(__file__)), "nntp_replies.json")
REPLY_SESSIONS = [
    ["HELP", "MODE READER", "LIST", "LIST ACTIVE", "LIST NEWSGROUPS", "LIST NEWSGROUPS *ne*", "LIST OVERVIEW.FMT",
     "LIST EXTENSIONS", "LIST SRCHFIELDS", "LIST SEARCHES", "LIST bogus", "NEWGROUPS 000101 000000",
     "NEWNEWS news 000101 000000", "NEWNEWS closed 000101 000000", "XOVER", "ARTICLE {dots}",
     "GROUP open", "ARTICLE {dots}", "BODY {dots}", "HEAD {dots}", "STAT {dots}", "ARTICLE <{plain}@open>",
     "BODY", "HEAD", "NEXT", "HEAD", "LAST", "ARTICLE 99999", "BODY {secret}", "ARTICLE {secret}", "LISTGROUP",
     "XOVER", "XOVER {dots}-", "XHDR Subject {dots}-{later}", "GROUP news", "LISTGROUP", "XOVER", "XOVER 1-",
     "XOVER {spam}-", "XOVER 200-260", "XOVER -{folded}", "XOVER 1'.OR.'1", "XHDR Subject 1-",
     "XHDR subject {hello}-{spam}", "XHDR Message-ID 1-", "XHDR References {reply}", "XHDR X-Topic 200-260",
     "XHDR From <{folded}@news>", "XHDR Subject", "ARTICLE {hello}", "ARTICLE {reply}", "HEAD {folded}",
     "BODY {spam}", "ARTICLE 250", "BODY 251", "HEAD 252", "GROUP empty", "XOVER 1-", "XHDR Subject 1-"],
    ["GROUP closed", "AUTHINFO USER alice@example.com", "AUTHINFO PASS alicepw", "ARTICLE {secret}",
     "HEAD {secret}", "BODY {secret}", "XOVER 1-", "XHDR From 1-", "LIST", "LIST NEWSGROUPS"],
]
# A reply that ends the one before it: each line sent is followed by SLAVE.
REPLY_MARK = b"202 unsupported\r\n"


def stored_form(reply):
    """A reply as the fixture keeps it: its text, or for a long one its length
    and SHA-256."""
    if len(reply) <= 4096:
        return reply
    return [len(reply), hashlib.sha256(reply.encode("latin-1")).hexdigest()]


def whole_replies(client, lines):
    """The bytes of each line's reply, up to the next line's."""
    replies, pending = [], b""
    for line in lines:
        client.sendall(line + b"\r\nSLAVE\r\n")
        while REPLY_MARK not in pending:
            piece = client.recv(65536)
            if not piece:
                raise Failed(f"the session ended in the reply to {line!r}")
            pending += piece
        reply, _, pending = pending.partition(REPLY_MARK)
        replies.append(reply)
    return replies


def scenario_replies():
    driver = Driver("postings=1500")
    names = {key: number for key, number in driver.articles.items()}
    recorded = []
    for session in REPLY_SESSIONS:
        lines = [line.format(**names).encode() for line in session]
        client = opened(driver)
        recorded += [[line.decode("latin-1"), reply.decode("latin-1")]
                     for line, reply in zip(lines, whole_replies(client, lines))]
        client.sendall(b"QUIT\r\n")
        read_to_end(client)
    if os.environ.get("NNTP_RECORD") == "1":
        with open(REPLIES, "w") as out:
            json.dump([[line, stored_form(reply)] for line, reply in recorded], out, indent=0)
            out.write("\n")
    with open(REPLIES) as stored:
        wanted = json.load(stored)
    expect("replies recorded", len(recorded), len(wanted))
    for (line, got), (_, reply) in zip(recorded, wanted):
        if isinstance(reply, str):
            expect(f"reply to {line!r}", got.encode("latin-1"), reply.encode("latin-1"))
        else:
            expect(f"reply to {line!r} (length, SHA-256)", stored_form(got), reply)

    # The lines of a whole group are kept while the archive is unchanged; a
    # posting archived since is in the next reply, however it is asked for.
    a = driver.articles
    client = opened(driver)
    asked = [b"GROUP news", b"XOVER 1-", b"XHDR Subject 1-", b"XOVER 1490-", b"XHDR subject 1490-"]
    before = whole_replies(client, asked)
    driver.process.stdin.write(b"archive news\n")
    driver.process.stdin.flush()
    late = driver.until_prefix("archived ").split()[1]
    after = whole_replies(client, asked)
    overview = f"{late}\tlate news\tLate <late@example.com>\t\t<{late}@news>\t\t23\t1\r\n"
    for number, (line, old, new) in enumerate(zip(asked, before, after)):
        if number == 0:
            continue
        added = overview if b"XOVER" in line else f"{late} late news\r\n"
        wanted = old.decode("latin-1")[:-3] + added + ".\r\n"
        got = new.decode("latin-1")
        if got != wanted:
            at = next((i for i, (x, y) in enumerate(zip(got, wanted)) if x != y), min(len(got), len(wanted)))
            raise Failed(f"reply to {line!r} after a posting, from byte {at}:\n  got    {got[at - 40:at + 80]!r}\n"
                         f"  wanted {wanted[at - 40:at + 80]!r}")
    client.sendall(b"QUIT\r\n")
    read_to_end(client)

    # A reply that fits the socket leaves in one write, however many lines
    # it has.
    client = opened(driver)
    whole_replies(client, [b"GROUP open"])
    for line in (f"ARTICLE {a['dots']}", f"HEAD {a['dots']}", f"BODY {a['dots']}", f"XOVER {a['dots']}-",
                 f"XHDR Subject {a['dots']}-", "LIST", "LIST NEWSGROUPS"):
        before = driver.writes()
        client.sendall(line.encode() + b"\r\n")
        read_until(client, b"\r\n.\r\n")
        expect(f"writes of the reply to {line!r}", driver.writes() - before, 1)
    client.sendall(b"QUIT\r\n")
    read_to_end(client)
    driver.finish()


run_scenario(globals(), SCENARIO)
