# Secrets at rest: the whole server started through `make run`, passwords
# typed where the server must hide them (a member's pw= and oldpw= in command
# mail, an administrator's login in a body and on a subject line, a login
# that fails), failed logins over WCP and NNTP, and the WCP password changed
# over WCP and by the command-line tool. Then the bytes of every file in db/
# are searched, without regard to case, as a backup of the directory would
# hold them: no secret is found but in the rows that keep it by design (the
# member's own Password column, the administrator's row in people) and the
# keys of those columns' index tags.
#
#   secrets_scenario.py SCENARIO     (CTest runs it as e2e.<scenario>)
import os
import socket
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402
from harness import DOMAINS, LIST_DOMAIN, PASSWORD, Failed, Run, make_list, wait_until  # noqa: E402
from command_mail import send  # noqa: E402
from wcp_peer import connect, expect, login, logged_in, read_to_end  # noqa: E402

LIST = "priv"
SERVER = f"tovel@{LIST_DOMAIN}"
BOUND = 120
ADMIN = f"boss@{DOMAINS[3]}"
STRANGER = f"stranger@{DOMAINS[5]}"
WATCHER = f"watcher@{DOMAINS[7]}"

FIRST_MEMBER_PW = "NewMemberPw-Probe-83"
MEMBER_PW = "SecondMemberPw-Probe-29"
ADMIN_PW = "AdminLoginPw-Probe-51"
WRONG_LOGIN_PW = "WrongLoginPw-Probe-38"
REJECTED_LOGIN_PW = "RejectedLoginPw-Probe-72"
WRONG_WCP_PW = "WrongWcpPw-Probe-19"
WRONG_NNTP_PW = "WrongNntpPw-Probe-27"
NEW_WCP_PW = "NewWcpPw-Probe-61"
CLI_WCP_PW = "CliWcpPw-Probe-44"


def member_password(run, address):
    """The member's password as stored (the server keeps it in lower case)."""
    rows = [row for row in run.stable_rows("members", BOUND)
            if row["EMAILADDR"].strip() == address and row["LIST"].strip() == LIST]
    return rows[0]["PASSWORD"].strip() if len(rows) == 1 else None


def all_done(run, table, count):
    """Once the table has count rows or more and every one is done."""
    def done():
        rows = run.stable_rows(table, BOUND)
        return len(rows) >= count and all((row["STATUS"] or "").strip() == "done" for row in rows)
    wait_until(f"{count} {table} rows done", done, BOUND)


def failed_wcp_login(run):
    client = connect(run.wcp_port)
    try:
        login(client, b"WCP", WRONG_WCP_PW.encode())
        client.settimeout(BOUND)
        expect("the refused WCP login", read_to_end(client), b"!! 500 connection terminated\r\n")
    finally:
        client.close()


def failed_nntp_login(run, user):
    with socket.create_connection(("127.0.0.1", run.nntp_port), timeout=BOUND) as client:
        lines = client.makefile("rb")
        greeting = lines.readline()
        if not greeting.startswith(b"200"):
            raise Failed(f"the NNTP greeting was {greeting!r}")
        client.sendall(f"AUTHINFO USER {user}\r\n".encode())
        asked = lines.readline()
        if not asked.startswith(b"381"):
            raise Failed(f"AUTHINFO USER answered {asked!r}")
        client.sendall(f"AUTHINFO PASS {WRONG_NNTP_PW}\r\n".encode())
        refused = lines.readline()
        if not refused.startswith((b"481", b"482", b"502")):
            raise Failed(f"a wrong AUTHINFO PASS answered {refused!r}")
        client.sendall(b"QUIT\r\n")
        lines.readline()


def hits(data, secret):
    """Offsets of the secret in data, in any letter case."""
    lowered, wanted = data.lower(), secret.lower().encode()
    found, at = [], lowered.find(wanted)
    while at >= 0:
        found.append(at)
        at = lowered.find(wanted, at + 1)
    return found


def database_files(run):
    for directory, _, names in os.walk(run.db_dir):
        for name in names:
            path = os.path.join(directory, name)
            with open(path, "rb") as f:
                yield os.path.relpath(path, run.db_dir), f.read()


def scenario_secrets_at_rest():
    with Run() as run:
        made = make_list(run, members=2, name=LIST)
        member = made.addresses[0]
        person = harness.create(run, "PeopleCreate", {"Name": "Probe Boss", "Site": "Main", "EmailAddr": ADMIN,
                                                      "Password": ADMIN_PW, "ServerAdm": "T"})
        if person != "TRUE":
            raise Failed(f"&PeopleCreate answered {person!r}")

        # Action phrases of command mail: one tells a watcher of every
        # "review" (the message quoted whole), one stops the message.
        for phrase, title, notify in (("review", "continue", WATCHER), ("halt-here", "nothing", "")):
            made_phrase = harness.create(run, "PhraseCreate", {"Context": "tovel@", "Site": "Main", "Phrase": phrase,
                                                               "AppliesTo": "body", "DocTitle": title,
                                                               "Notify": notify})
            if not made_phrase.strip().isdigit():
                raise Failed(f"&PhraseCreate of {phrase!r} answered {made_phrase!r}")

        # A member's password set, then changed with the old one given.
        send(run, member, SERVER, "", f"set {LIST} pw={FIRST_MEMBER_PW}\n")
        wait_until("the member's first password",
                   lambda: member_password(run, member) == FIRST_MEMBER_PW.lower(), BOUND)
        send(run, member, SERVER, "", f"set {LIST} oldpw={FIRST_MEMBER_PW} pw={MEMBER_PW}\n")
        wait_until("the member's second password", lambda: member_password(run, member) == MEMBER_PW.lower(), BOUND)
        # An administrator's login in the body and on the subject line, and a
        # stranger's that fails.
        send(run, ADMIN, SERVER, "", f"login {ADMIN_PW}\nreview {LIST}\n")
        send(run, ADMIN, SERVER, f"login {ADMIN_PW}", f"review {LIST}\n")
        send(run, STRANGER, SERVER, "", f"login {WRONG_LOGIN_PW}\nreview {LIST}\n")
        send(run, STRANGER, SERVER, "", f"login {REJECTED_LOGIN_PW}\nhalt-here\n")
        all_done(run, "inmail", 6)
        # Both logins of the administrator went through: each has its review.
        run.sinks.wait_for(lambda records: sum(ADMIN in r["rcpt_tos"] for r in records) >= 2, BOUND)
        # The watcher is told of the three "review" messages, quoted with
        # their secrets masked.
        told = [r for r in run.sinks.wait_for(lambda records: sum(WATCHER in r["rcpt_tos"] for r in records) >= 3,
                                              BOUND) if WATCHER in r["rcpt_tos"]]
        for secret in (ADMIN_PW, WRONG_LOGIN_PW):
            if any(hits(r["data"], secret) for r in told):
                raise Failed(f"the action phrase's notice quotes {secret}")

        failed_wcp_login(run)
        failed_nntp_login(run, member)
        failed_nntp_login(run, STRANGER)

        changed = harness.create(run, "ConfigUpdate", {"Key": "WCPPasswd", "Value": NEW_WCP_PW})
        if changed != "TRUE":
            raise Failed(f"&ConfigUpdate of WCPPasswd answered {changed!r}")
        # The running server takes the stored password up when told to.
        run.wcp("&ConfigReload()")
        run.password = NEW_WCP_PW
        logged_in(run.wcp_port, NEW_WCP_PW.encode()).close()

        all_done(run, "outmail", 1)
        run.stop()
        status, out = run.tovel("wcppass", CLI_WCP_PW)
        if status != 0 or "Successfully updated WCP Password" not in out:
            raise Failed(f"tovel wcppass ended with {status}:\n{out}")

        # Where a secret is kept by design: the row's own column and the key
        # of its index tag.
        kept = {MEMBER_PW: {"members.dbf", "members.cdx"}, ADMIN_PW: {"people.dbf", "people.cdx"}}
        secrets = [PASSWORD, FIRST_MEMBER_PW, MEMBER_PW, ADMIN_PW, WRONG_LOGIN_PW, REJECTED_LOGIN_PW, WRONG_WCP_PW,
                   WRONG_NNTP_PW, NEW_WCP_PW, CLI_WCP_PW]
        left = []
        searched = 0
        for name, data in database_files(run):
            searched += 1
            # The whole secret, and its end alone: what a shorter text written
            # over it would leave.
            for secret in secrets:
                for needle in (secret, secret[-10:]):
                    found = hits(data, needle)
                    allowed = 1 if name in kept.get(secret, ()) else 0
                    if len(found) > allowed:
                        start = max(0, found[0] - 40)
                        left.append(f"{name}: {needle} at {found} ({data[start:found[0] + 60]!r})")
                        break
        if searched < 20:
            raise Failed(f"only {searched} files in {run.db_dir}")
        if left:
            raise Failed("secrets in the database's files:\n" + "\n".join(left))
        expect("the member's password as stored", member_password(run, member), MEMBER_PW.lower())


if __name__ == "__main__":
    harness.main(globals())
