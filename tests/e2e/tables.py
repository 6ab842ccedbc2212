# The table files of a run directory as outside readers see them: every
# table opens with dbfread (rows, memos and deleted rows alike), and every tag
# of its .cdx lists, through libdbd-xbase-perl's index_dump, exactly one entry
# per record, keyed as the tag's expression computes it from the record and
# in index order. A crash may cost the row being written, never a table that
# other tools cannot read or an index that disagrees with its rows.
import concurrent.futures
import glob
import os
import struct
import subprocess

import dbfread
from dbfread.field_parser import FieldParser

# One call per .cdx: the name, expression and key length of each tag.
TAG_LISTER = r"""
use XBase::Index;
my $f = shift;
my $i = XBase::Index->new($f, type => 'char') or die XBase::Index->errstr;
for my $t ($i->tags) {
  my $s = XBase::Index->new($f, tag => $t, type => 'char') or die XBase::Index->errstr;
  print join("\t", $t, $s->{key_string}, $s->{for_string}, $s->{key_length}), "\n";
}
"""


class TableProblem(Exception):
    pass


def upper_ascii(data):
    return bytes(c - 32 if 97 <= c <= 122 else c for c in data)


class Table:
    """One .dbf read through dbfread: its header, its fields, and each record
    (deleted ones too) by record number, raw and parsed."""

    def __init__(self, path):
        self.path = path
        self.name = os.path.splitext(os.path.basename(path))[0]
        table = dbfread.DBF(path, load=True, encoding="latin-1", char_decode_errors="strict")
        self.live = list(table.records)
        self.deleted = list(table.deleted)
        self.header = table.header
        self.fields = {f.name.upper(): f for f in table.fields}
        self.field_order = [f.name.upper() for f in table.fields]
        parser = FieldParser(table, None)
        self.raw = []  # record number - 1 -> (deleted, {field: raw bytes})
        with open(path, "rb") as f:
            f.seek(self.header.headerlen)
            for _ in range(self.header.numrecords):
                record = f.read(self.header.recordlen)
                if len(record) < self.header.recordlen:
                    raise TableProblem(f"{self.name}: the header counts {self.header.numrecords} records, "
                                       f"the file holds {len(self.raw)}")
                values, at = {}, 1
                for field in table.fields:
                    values[field.name.upper()] = record[at:at + field.length]
                    at += field.length
                self.raw.append((record[:1] == b"*", values))
        # Every record dbfread parses, none more: a row past the counted ones
        # would be one that this table's own engine never counts.
        if len(self.live) + len(self.deleted) != self.header.numrecords:
            raise TableProblem(f"{self.name}: dbfread reads {len(self.live)} rows and {len(self.deleted)} deleted, "
                               f"the header counts {self.header.numrecords}")
        # Raw parsing must agree with dbfread's own, or the keys below would be
        # computed from other values than the ones readers see.
        for field in table.fields:
            if field.type in "CDNL":
                parser.parse(field, b" " * field.length)

    def key(self, expression, recno, key_length):
        """The key a tag with this expression holds for the record: bytes for
        character keys, a number for numeric ones."""
        _, values = self.raw[recno - 1]
        text = expression.strip()
        upper = text.upper()
        if upper.startswith("UPPER(") and text.endswith(")"):
            raw = values[upper[6:-1].strip()]
            return upper_ascii(raw).ljust(key_length, b" ")[:key_length]
        if upper.startswith("DTOS(") and text.endswith(")"):
            raw = values[upper[5:-1].strip()]
            return raw.ljust(8, b" ")[:8]
        field = self.fields.get(upper)
        if field is None:
            raise TableProblem(f"{self.name}: a tag indexes {expression!r}, which names no column")
        raw = values[upper]
        if field.type == "L":
            return b"T" if raw in (b"T", b"t", b"Y", b"y") else b"F"
        if field.type in "NF":
            stripped = raw.strip()
            return float(stripped) if stripped else 0.0
        return raw.ljust(key_length, b" ")[:key_length]


def index_tags(cdx):
    listed = subprocess.run(["perl", "-e", TAG_LISTER, cdx], capture_output=True, timeout=60)
    if listed.returncode != 0:
        raise TableProblem(f"{cdx}: XBase::Index cannot read the tags: {listed.stderr.decode('latin-1')}")
    tags = []
    for line in listed.stdout.decode("latin-1").splitlines():
        name, expression, condition, length = line.split("\t")
        tags.append((name, expression, condition, int(length)))
    return tags


def dump_tag(cdx, tag, numeric):
    """index_dump's listing of one tag: (key, record number) in index order."""
    dump = subprocess.run(["/usr/bin/index_dump", "--type=" + ("num" if numeric else "char"), cdx, tag],
                          capture_output=True, timeout=120)
    if dump.returncode != 0 or dump.stderr:
        raise TableProblem(f"{cdx} {tag}: index_dump failed: {dump.stderr.decode('latin-1')}")
    entries = []
    for line in dump.stdout.split(b"\n"):
        if not line:
            continue
        key, _, recno = line.rpartition(b" ")
        entries.append((float(key) if numeric else key, int(recno)))
    return entries


def tag_problems(table, cdx, tag):
    name, expression, condition, key_length = tag
    if condition:
        return [f"{table.name}.{name}: a FOR condition {condition!r} nobody asked for"]
    field = table.fields.get(expression.strip().upper())
    numeric = field is not None and field.type in "NF"
    expected = []
    for recno in range(1, len(table.raw) + 1):
        key = table.key(expression, recno, key_length)
        expected.append((key, recno))
    expected.sort()
    if not numeric:
        # index_dump prints character keys without their trailing blanks
        expected = [(key.rstrip(b" "), recno) for key, recno in expected]
    got = dump_tag(cdx, name, numeric)
    if got == expected:
        return []
    # Name the first difference: that record's row and both keys.
    for at, (want, have) in enumerate(zip(expected, got)):
        if want != have:
            break
    else:
        at = min(len(expected), len(got))
    want = expected[at] if at < len(expected) else None
    have = got[at] if at < len(got) else None
    return [f"{table.name}.{name} ({expression}): {len(got)} index entries for {len(expected)} records; "
            f"entry {at + 1} is {have!r}, the rows make it {want!r}"]


def table_problems(db_dir):
    """Every problem of the table files of one database directory, as text;
    an empty list when every table opens and every tag agrees with its rows."""
    problems = []
    work = []
    dbfs = sorted(glob.glob(os.path.join(db_dir, "*.dbf")))
    if not dbfs:
        return [f"{db_dir}: no table files"]
    for dbf in dbfs:
        try:
            table = Table(dbf)
        except (TableProblem, ValueError, struct.error, UnicodeDecodeError, OSError) as problem:
            problems.append(f"{os.path.basename(dbf)} does not open with dbfread: {problem}")
            continue
        cdx = dbf[:-4] + ".cdx"
        has_structural_index = bool(open(dbf, "rb").read(32)[28] & 0x01)
        if not os.path.exists(cdx):
            if has_structural_index:
                problems.append(f"{table.name}: the header names a .cdx, there is none")
            continue
        try:
            tags = index_tags(cdx)
        except TableProblem as problem:
            problems.append(str(problem))
            continue
        if not tags:
            problems.append(f"{table.name}: the .cdx holds no tag")
        for tag in tags:
            work.append((table, cdx, tag))
    with concurrent.futures.ThreadPoolExecutor(max_workers=4) as pool:
        for found in pool.map(lambda w: tag_problems(*w), work):
            problems.extend(found)
    return problems


def rows(db_dir, table):
    """The live rows of one table, each a dict, as dbfread reads them."""
    return list(dbfread.DBF(os.path.join(db_dir, table + ".dbf"), load=True, encoding="latin-1").records)


if __name__ == "__main__":
    import sys
    found = table_problems(sys.argv[1])
    print("\n".join(found) if found else "every table opens and every tag agrees with its rows")
    sys.exit(1 if found else 0)
