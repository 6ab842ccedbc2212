# Review, member approval, moderation and get as a list's people meet them:
# a server started over a fresh database, the site, list, members, a held
# posting and an archived posting made over a WCP session, command messages
# queued with &InMailCreate, and the stored replies and rows read afterwards
# with python3-dbfread.
#
#   review_client.py TOVEL DATABASE_MAKER SCENARIO
#
# Exit status 0 when the scenario held; otherwise the first difference is
# printed and the status is 1.

from incoming_rows import command, create, main_site, wait_for_status
from incoming_server import BOUND, Server, expect, expect_in, run_from_arguments


def scenario_review():
    with Server("review") as server:
        client = server.client
        main_site(client)
        create(client, "ListCreate", {"Name": "mylist", "Topic": "T", "AllowInfo": "F", "ReviewPerm": "1"})
        create(client, "PeopleCreate", {"Name": "Root", "Site": "Main", "EmailAddr": "root@example.org",
                                        "Password": "Hunter2", "ServerAdm": "T", "SiteAdmin": "F"})
        create(client, "MemberCreate", {"List": "mylist", "EmailAddr": "ann@example.org", "FullName": "Ann",
                                        "MemberType": "normal"})
        waiting = create(client, "MemberCreate", {"List": "mylist", "EmailAddr": "pia@example.org",
                                                  "MemberType": "private"})
        create(client, "ModerateCreate", {"List": "mylist", "Type": "post", "Status": "new",
                                          "To": "mylist@lists.example", "HdrSubject": "Held one",
                                          "HdrAll": "Subject: Held one", "Body": "held"})
        archived = create(client, "MessageCreate", {"List": "mylist", "Created": "20240301",
                                                    "HdrFrom": "ann@example.org", "HdrSubject": "First",
                                                    "HdrAll": "Subject: First", "Body": "the first posting"})
        reviewed = command(client, "ann@example.org", "review mylist names\nstats mylist names")
        refused = command(client, "bob@example.org", "review mylist")
        # Messages run on workers of their own: the listing is read before the approval changes it.
        wait_for_status(client, [reviewed, refused], "done", BOUND)
        administered = command(client, "root@example.org",
                               f"login HUNTER2\nmember approve {waiting}\nmoderate reject 1 2\n")
        fetched = command(client, "ann@example.org", f"get mylist {archived} 20240301")
        wait_for_status(client, [administered, fetched], "done", BOUND)
        server.stop()

        outmail = server.table("outmail")
        bodies = [row["BODY"].replace("\r\n", "\n") for row in outmail if row["TYPE"] == "command-notify"]
        expect("replies", len(bodies), 4)
        everything = "\n".join(bodies)
        listing = "Normal members:\n\nann@example.org (Ann)\n\nThere are 1 Normal members in mylist.\n"
        expect("review and stats listings", everything.count(listing), 2)
        expect_in("refused review", everything, "Sorry, but only members can review information about 'mylist'")
        expect_in("member approval", everything, f"* Member ID {waiting} (pia@example.org) was approved.\n")
        expect_in("moderate reply", everything, "* Rejected message 1 - Subject: Held one\n"
                                                "* No moderated message found with ID 2\n")
        expect_in("one posting", everything, f"Here is the text of Message {archived}:\n\nFrom: ann@example.org\n"
                                             "Subject: First\n\nthe first posting\n")
        expect_in("a day's digest", everything, "X-Message-Number: 1\nX-tovel-Id: " + archived + "\n")
        expect_in("summary", everything, "Your request produced the following results:\n\n"
                                         f" * Message {archived} was sent.\n"
                                         " * Messages from 20240301 to 20240301 were sent.\n")
        notices = [row for row in outmail if row["TYPE"] == "private-join-notice"]
        expect("approval notices", len(notices), 1)
        members = {row["EMAILADDR"].strip(): row["MEMBERTYPE"].strip() for row in server.table("members")}
        expect("approved member", members.get("pia@example.org"), "normal")
        expect("held postings left", len(server.table("moderate")), 0)


run_from_arguments(globals())
