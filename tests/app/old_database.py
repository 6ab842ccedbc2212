# Turns a new database directory into one an older program left behind:
# the tables named below are rewritten by python3-dbf (FoxPro 2, no index
# file) with the columns of the new ones, the members table with one column
# more that the new definition dropped, and the rows of an old installation
# with its damages: no DbVersion, duplicate member ids and addresses, a
# mixed-case list name, two postings with one id, "transient" and "done"
# outgoing rows, the CONFIRM document type, a date in 1899, a tab in a text
# column and a "?" logical.
import datetime
import os
import sys

import dbf
import dbfread

DB = sys.argv[1]


def spec_of(name, extra=()):
    old = dbfread.DBF(os.path.join(DB, name + ".dbf"))
    specs = []
    for field in old.fields:
        if field.type in ("C", "N"):
            # python3-dbf writes numbers of at most 20 digits, as older tables had.
            size = f"({field.length})" if field.type == "C" else f"({min(field.length, 20)},0)"
        else:
            size = ""
        specs.append(f"{field.name} {field.type}{size}")
    return "; ".join(list(specs) + list(extra))


def rewrite(name, rows, extra=()):
    spec = spec_of(name, extra)
    for ext in (".dbf", ".fpt", ".cdx"):
        path = os.path.join(DB, name + ext)
        if os.path.exists(path):
            os.remove(path)
    # python3-dbf writes FoxPro tables only with a memo column; without one the
    # header is the plain dBASE one, as FoxPro's own is.
    kind = "fp" if " M" in spec else "db3"
    table = dbf.Table(os.path.join(DB, name + ".dbf"), spec, dbf_type=kind)
    table.open(dbf.READ_WRITE)
    for row in rows:
        values = {"erased": False}
        values.update(row)
        table.append(values)
    table.close()


def member(member_id, address, list_name, **more):
    row = {"memberid": member_id, "emailaddr": address, "list": list_name, "membertype": "normal",
           "subtype": "mail", "datejoined": datetime.date(2001, 5, 1), "oldflag": "x"}
    row.update(more)
    return row


rewrite("config", [{"key": "WCPHosts", "value": "127.0.0.1"}])
rewrite("lists", [{"name": "mylist", "cleanunsub": 0}, {"name": "keeps", "cleanunsub": 10}])
rewrite("members", [
    member(1, "ann@example.org", "mylist", fullname="Ann\tTab"),
    member(1, "bob@example.org", "mylist"),
    member(2, "ann@example.org", "mylist"),
    member(3, "cy@example.org", "MyList", norepro=None, datejoined=datetime.date(1899, 12, 31)),
], extra=["OLDFLAG C(4)"])
rewrite("messages", [
    {"messageid": 7, "list": "mylist", "hdrsubject": "first", "hdrall": "Subject: first", "created": datetime.date(2002, 1, 1)},
    {"messageid": 7, "list": "mylist", "hdrsubject": "second", "hdrall": "Subject: second", "created": datetime.date(2002, 1, 2)},
])
rewrite("outmail", [
    {"messageid": 1, "status": "transient", "list": "mylist"},
    {"messageid": 2, "status": "done", "list": "mylist"},
    {"messageid": 3, "status": "retry", "list": "mylist"},
])
rewrite("doctypes", [{"doctype": "CONFIRM", "desc": "Confirmation message user receives when subscribing to a list"}])
