# The table checker of the crash scenarios against a database that tovel
# dbcreate made, and copies of it damaged as a crash could damage them: a
# key changed behind its index, a row cut off in the middle. A deleted row
# keeps its index entries and is no damage.
#
#   tables_test.py SCENARIO
import os
import shutil
import subprocess
import sys
import tempfile

import dbfread

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import BINARY_DIR, main  # noqa: E402
from tables import table_problems  # noqa: E402
from wcp_peer import Failed  # noqa: E402


def made_database():
    directory = tempfile.mkdtemp(prefix="tovel_tables_")
    shutil.copy(os.path.join(BINARY_DIR, "tovel"), directory)
    done = subprocess.run(["./tovel", "dbcreate"], cwd=directory, capture_output=True, timeout=120,
                          env=dict(os.environ, TOVEL_WCP_PASSWORD="tables-test", TOVEL_PID_DIR=directory))
    if done.returncode != 0:
        raise Failed(f"tovel dbcreate ended with {done.returncode}: {done.stdout!r}")
    return directory, os.path.join(directory, "db")


def record_offset(path, recno, field=None):
    table = dbfread.DBF(path)
    offset = table.header.headerlen + (recno - 1) * table.header.recordlen
    if field is not None:
        offset += 1
        for f in table.fields:
            if f.name.upper() == field:
                break
            offset += f.length
    return offset


def patch(path, offset, data):
    with open(path, "r+b") as f:
        f.seek(offset)
        f.write(data)


def damaged(what, damage, wanted):
    directory, db = made_database()
    try:
        damage(db)
        problems = table_problems(db)
        hits = [problem for problem in problems if wanted in problem]
        if not hits:
            raise Failed(f"{what}: no problem names {wanted!r}; found {problems}")
        others = [problem for problem in problems if wanted not in problem]
        if others:
            raise Failed(f"{what}: problems beyond the damage: {others}")
    finally:
        shutil.rmtree(directory, ignore_errors=True)


def scenario_tables_checker():
    directory, db = made_database()
    try:
        problems = table_problems(db)
        if problems:
            raise Failed(f"a new database: {problems}")
        # A deleted row keeps its entries in every tag.
        config = os.path.join(db, "config.dbf")
        patch(config, record_offset(config, 1), b"*")
        problems = table_problems(db)
        if problems:
            raise Failed(f"a deleted row: {problems}")
    finally:
        shutil.rmtree(directory, ignore_errors=True)

    def key_changed(db):
        config = os.path.join(db, "config.dbf")
        patch(config, record_offset(config, 2, "KEY"), b"ZZ")
    damaged("a key changed behind its index", key_changed, "config.KEY")

    def row_cut(db):
        config = os.path.join(db, "config.dbf")
        count = dbfread.DBF(config).header.numrecords
        with open(config, "r+b") as f:
            f.truncate(record_offset(config, count) + 5)
    damaged("the last row cut off", row_cut, "config.dbf does not open")


if __name__ == "__main__":
    main(globals())
