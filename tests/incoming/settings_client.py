# A member's own commands and the send command in a running server: the
# site, lists, member, administrator and document are made over a WCP
# session, command messages are queued with &InMailCreate, and after
# shutdown the stored rows are read with python3-dbfread (NoFastSendMail
# keeps every server message as an outmail row).
#
#   settings_client.py TOVEL DATABASE_MAKER SCENARIO
#
# Exit status 0 when the scenario held; otherwise the first difference is
# printed and the status is 1.

from incoming_rows import command, create, main_site, wait_for_status
from incoming_server import BOUND, Failed, Server, expect, expect_in, run_from_arguments


def text(value):
    return str(value).replace("\r\n", "\n").rstrip()


def scenario_member_commands():
    with Server("settings") as server:
        client = server.client
        main_site(client, Desc="Main lists")
        create(client, "ListCreate", {"Name": "mylist", "Topic": "T", "Hidden": "F"})
        create(client, "ListCreate", {"Name": "quietlist", "Topic": "T", "Hidden": "T"})
        create(client, "PeopleCreate", {"Name": "Root", "Site": "Main", "EmailAddr": "root@example.org",
                                        "Password": "Hunter2", "ServerAdm": "T", "SiteAdmin": "F"})
        create(client, "MemberCreate", {"List": "mylist", "EmailAddr": "ann@example.org", "MemberType": "normal",
                                        "Password": "old1"})
        create(client, "DocCreate", {"Title": "welcome", "Language": "English", "DocType": "HELLO",
                                     "Body": "Welcome aboard.", "NativTitle": "Welcome", "HdrAdd": "X-Doc: welcome",
                                     "Author": "tester", "Site": "Main"})
        set_id = command(client, "ann@example.org", "set mylist digest oldpw=Old1 pw=New2")
        wait_for_status(client, [set_id], "done", BOUND)
        asked = command(client, "ann@example.org", "query mylist\nlists\nwhich")
        sent = command(client, "Root Admin <root@example.org>",
                       "login hunter2\nsend welcome bob@example.org carol@example.net dave@example.com",
                       HdrFromSpc="root@example.org")
        wait_for_status(client, [asked, sent], "done", BOUND)
        server.stop()

        outmail = server.table("outmail")
        replies = {}
        for row in outmail:
            if row["TYPE"] == "command-notify":
                to = [line for line in text(row["HDRALL"]).split("\n") if line.startswith("To: ")]
                replies.setdefault(to[0][4:] if to else "", []).append(text(row["BODY"]))
        expect("replies to ann", len(replies.get("ann@example.org", [])), 2)
        set_reply, asked_reply = sorted(replies["ann@example.org"], key=lambda body: "query" in body)
        expect_in("set reply", set_reply,
                  "> set mylist digest oldpw=XXXXX pw=XXXXX\n\nYour subscription settings on mylist have been set as "
                  "follows: \n\n * Set Subscription to 'digest' (text digest)\n * Set Password to 'XXXXX'")
        for part in ("* Your personal password is \"new2\"\n", "* Subscription type: digest\n",
                     "For topic: 'T' these lists are available:\n\nmylist\n\n",
                     "The email address 'ann@example.org' was found on these mailing lists:\n    * mylist"):
            expect_in("query, lists and which", asked_reply, part)
        if "quietlist" in asked_reply:
            raise Failed("a hidden list is shown")

        member = [row for row in server.table("members") if row["EMAILADDR"].strip() == "ann@example.org"]
        expect("ann's settings", (member[0]["SUBTYPE"].strip(), member[0]["PASSWORD"].strip()), ("digest", "new2"))
        inmail = {str(row["MESSAGEID"]).strip(): row for row in server.table("inmail")}
        expect("stored set line", text(inmail[set_id]["BODY"]), "set mylist digest oldpw=XXXXX pw=XXXXX")
        stored_commands = repr(server.table("inmail")).lower()
        for secret in ("old1", "new2", "hunter2"):
            if secret in stored_commands:
                raise Failed(f"{secret!r} is stored in a command message")

        documents = sorted((row for row in outmail if row["TYPE"] == "send-document"), key=lambda row: row["MESSAGEID"])
        expect("documents", len(documents), 3)
        for row, to in zip(documents, ("bob@example.org", "carol@example.net", "dave@example.com")):
            header = text(row["HDRALL"])
            for line in ('From: "Tovel Pendrake" <tovel@lists.example>', 'Reply-To: "Root Admin" <root@example.org>',
                         "To: " + to, "Subject: Welcome", "X-Doc: welcome"):
                expect_in("document header", header, line)
            expect("document body", text(row["BODY"]), "Welcome aboard.")
        expect_in("send reply", "\n".join(replies.get("root@example.org", [])),
                  "The document 'welcome' was sent to the following addresses:\n\n * bob@example.org\n"
                  " * carol@example.net\n * dave@example.com\n\n" + "-" * 72 +
                  "\n\nFor your information, here is a copy of that document:\n\nFrom: Root Admin <root@example.org>\n"
                  "Subject: Welcome\n\nWelcome aboard.")


run_from_arguments(globals())
