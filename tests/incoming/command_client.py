# Command mail as an administrator meets it: a server started over a fresh
# database, a site, a list and a people row made over a WCP session, command
# messages queued with &InMailCreate, and the stored rows read afterwards
# with python3-dbfread: one "command-notify" reply per message, the login's
# rights, and no stored copy that keeps a password in the clear.
#
#   command_client.py TOVEL DATABASE_MAKER SCENARIO
#
# Exit status 0 when the scenario held; otherwise the first difference is
# printed and the status is 1.

from incoming_rows import command, create, main_site, wait_for_status
from incoming_server import BOUND, Failed, Server, expect, expect_in, run_from_arguments

SEPARATOR = "\n\n" + "-" * 58 + "\n\n"


def scenario_commands():
    with Server("commands") as server:
        client = server.client
        main_site(client)
        create(client, "ListCreate", {"Name": "mylist", "Topic": "T"})
        create(client, "PeopleCreate", {"Name": "Root", "Site": "Main", "EmailAddr": "root@example.org",
                                        "Password": "Hunter2", "ServerAdm": "T", "SiteAdmin": "F"})
        helped = command(client, "ann@example.org", "help\nfrobnicate")
        logged = command(client, "root@example.org", "set mylist pw=Swordfish9\nhelp", subject="login HUNTER2")
        failed = command(client, "ann@example.org", "login wrong1pass\nhelp")
        wait_for_status(client, [helped, logged, failed], "done", BOUND)
        console = server.stop()

        notify = [row for row in server.table("outmail") if row["TYPE"] == "command-notify"]
        expect("replies", len(notify), 3)
        # Stored message text ends its lines with CR LF.
        bodies = [row["BODY"].replace("\r\n", "\n") for row in notify]
        help_text = "Help is available at the Tovel Pendrake Web Site: https://tovel.example/help/"
        expect_in("help reply", "\n".join(bodies), "Re: your help request\n> help\n\n" + help_text + SEPARATOR)
        expect_in("skipped line", "\n".join(bodies), "> frobnicate\n")
        expect_in("set reply", "\n".join(bodies), "> set mylist pw=XXXXX\n")
        expect_in("failed login", "\n".join(bodies),
                  "Your email address or password did not refer to an administrator.")

        inmail = {str(row["MESSAGEID"]).strip(): row for row in server.table("inmail")}
        expect("login row list", inmail[logged]["LIST"].strip(), "admin")
        everything = repr(server.table("inmail")) + repr(server.table("outmail")) + console
        for secret in ("hunter2", "swordfish9", "wrong1pass"):
            if secret in everything.lower():
                raise Failed(f"{secret!r} is stored in the clear")


def scenario_stopped_lines():
    """Lines after a failed login, an unknown word or an end keep no password, run or not."""
    with Server("stopped", words=["debug"]) as server:
        client = server.client
        main_site(client)
        create(client, "ListCreate", {"Name": "mylist", "Topic": "T"})
        create(client, "PeopleCreate", {"Name": "Root", "Site": "Main", "EmailAddr": "root@example.org",
                                        "Password": "Hunter2", "ServerAdm": "T", "SiteAdmin": "F"})
        messages = [
            command(client, "ann@example.org",
                    "login wrong1pass\nset mylist pw=Swordfish9\n> set mylist OLDPW=Oldfish7 Pw=Newfish8\nhelp"),
            command(client, "ann@example.org", "frobnicate\nset mylist pw=Tuna5fish,digest\nhelp"),
            command(client, "ann@example.org", "help\nend\nset mylist pw=Marlin3\nlogin Hunter2"),
            command(client, "root@example.org", "set mylist pw=Pike4fish\nset mylist pw=Pike4fishLonger",
                    subject="login BADSUBJECT7"),
        ]
        wait_for_status(client, messages, "done", BOUND)
        console = server.stop()

        notify = [row for row in server.table("outmail") if row["TYPE"] == "command-notify"]
        expect("replies", len(notify), len(messages))
        bodies = "\n".join(row["BODY"].replace("\r\n", "\n") for row in notify)
        # The reply to the failed login quotes the whole message, masked.
        expect_in("quoted message", bodies,
                  "login XXXXX\nset mylist pw=XXXXX\n> set mylist OLDPW=XXXXX Pw=XXXXX\nhelp")
        inmail = {str(row["MESSAGEID"]).strip(): row for row in server.table("inmail")}
        expect_in("lines after end", inmail[messages[2]]["BODY"], "help\r\nend\r\nset mylist pw=XXXXX\r\nlogin XXXXX")
        expect_in("stored body", inmail[messages[1]]["BODY"], "set mylist pw=XXXXX,digest")
        expect_in("stored subject", inmail[messages[3]]["HDRSUBJECT"], "login XXXXX")
        expect_in("longer first", inmail[messages[3]]["BODY"], "pw=XXXXX\r\nset mylist pw=XXXXX")
        # The console shows the debug trace of the lines that ran.
        expect_in("debug trace", console, "Command: 'set' and List: 'mylist'")
        everything = repr(server.table("inmail")) + repr(server.table("outmail")) + console
        for secret in ("wrong1pass", "swordfish9", "oldfish7", "newfish8", "tuna5fish", "marlin3", "hunter2",
                       "pike4fish", "longer", "badsubject7"):
            if secret in everything.lower():
                raise Failed(f"{secret!r} is stored or shown in the clear")


run_from_arguments(globals())
