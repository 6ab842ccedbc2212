# The administrators' commands by mail in a running server: a list
# administrator adds and deletes members, an outsider's purge of another
# address only asks that address to confirm, and the member's own purge
# takes it off every list. Lists, members and messages are made over a WCP
# session; the stored members and outmail rows are read afterwards with
# python3-dbfread.
#
#   admin_client.py TOVEL DATABASE_MAKER SCENARIO
#
# Exit status 0 when the scenario held; otherwise the first difference is
# printed and the status is 1.

from incoming_rows import command, create, main_site, wait_for_status
from incoming_server import BOUND, Server, expect, expect_in, run_from_arguments


def scenario_admin():
    with Server("admin") as server:
        client = server.client
        main_site(client)
        for name in ("mylist", "my-list"):
            create(client, "ListCreate", {"Name": name, "Topic": "T"})
        create(client, "PeopleCreate", {"Name": "Root", "Site": "Main", "EmailAddr": "root@example.org",
                                        "Password": "Hunter2", "ServerAdm": "T", "SiteAdmin": "F"})
        for address, list_name in (("ann@example.org", "mylist"), ("ann@example.org", "my-list"),
                                   ("bob@example.org", "mylist")):
            create(client, "MemberCreate", {"EmailAddr": address, "List": list_name, "MemberType": "normal",
                                            "SubType": "mail"})
        first = [command(client, "root@example.org",
                         "login hunter2\nadd mylist \"Carl Jones\" <carl@example.org>\n"
                         "del mylist bob@example.org"),
                 command(client, "joe@example.org", "purge ann@example.org")]
        wait_for_status(client, first, "done", BOUND)
        before_own_purge = {(row["EMAILADDR"].strip(), row["LIST"].strip()): row["MEMBERTYPE"].strip()
                            for row in server.table("members")}
        wait_for_status(client, [command(client, "ann@example.org", "purge")], "done", BOUND)
        server.stop()

        # The confirmation request changed nothing; the member's own purge did.
        expect("ann before her own purge", before_own_purge[("ann@example.org", "mylist")], "normal")
        members = {(row["EMAILADDR"].strip(), row["LIST"].strip()): row for row in server.table("members")}
        carl = members[("carl@example.org", "mylist")]
        expect("added member", (carl["FULLNAME"].strip(), carl["MEMBERTYPE"].strip()), ("Carl Jones", "normal"))
        expect("deleted member", members[("bob@example.org", "mylist")]["MEMBERTYPE"].strip(), "unsub")
        for list_name in ("mylist", "my-list"):
            expect(f"purged on {list_name}", members[("ann@example.org", list_name)]["MEMBERTYPE"].strip(), "unsub")

        outmail = server.table("outmail")
        by_type = {}
        for row in outmail:
            by_type.setdefault(row["TYPE"].strip(), []).append(row)
        bob_id = str(members[("bob@example.org", "mylist")]["MEMBERID"]).strip()
        # The queue may have tried the notice already: its recipient is then under another column.
        recipients = [" ".join((row[column] or "").strip() for column in ("ID_TOSEND", "ID_TRANS", "ID_UNREACH",
                                                                          "ID_SUCCESS")).strip()
                      for row in by_type.get("deleted-member", [])]
        expect("notice to the deleted member", recipients, [bob_id])
        requests = by_type.get("purge-conf-req", [])
        expect("confirmation requests", len(requests), 1)
        ann_id = str(members[("ann@example.org", "mylist")]["MEMBERID"]).strip()
        expect_in("purge address", requests[0]["BODY"].replace("\r\n", "\n"),
                  f"To confirm, send an email message to\npurge-mylist-{ann_id}")
        replies = "\n".join(row["BODY"].replace("\r\n", "\n") for row in by_type.get("command-notify", []))
        expect_in("add reply", replies, "Added: carl@example.org (Carl Jones) to 'mylist'\n")
        expect_in("del reply", replies, "mylist: 1 members unsubscribed\n")
        expect_in("outsider's reply", replies, "A confirmation request was sent to 'ann@example.org'.")
        expect_in("own purge reply", replies,
                  "ann@example.org\nhas been unsubscribed from the following mailing lists:")


run_from_arguments(globals())
