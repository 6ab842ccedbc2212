"""Makes and reads FoxPro tables with python3-dbf.
  dbf_fixture.py make PATH   - the fixture table our engine must read
  dbf_fixture.py add PATH    - appends one row, its memo 500 times 'w'
  dbf_fixture.py read PATH   - prints every row python3-dbf reads, TAB separated,
                               deleted flag first, memos as length:repr of the first 20 chars"""
import datetime
import sys

import dbf

ROWS = [
    ('alice', 42, datetime.date(2001, 1, 5), True, 'two\r\nlines'),
    ('bob', 7, None, False, ''),
    ('carol', 0, datetime.date(1999, 12, 31), None, 'x' * 100000),
    ('dave', -15, datetime.date(2026, 2, 28), True, 'y'),
]


def make(path):
    table = dbf.Table(path, 'name C(20); age N(5,0); born D; ok L; note M', dbf_type='fp')
    table.open(dbf.READ_WRITE)
    for row in ROWS:
        table.append(row)
    dbf.delete(table[1])
    table.close()


def add(path):
    table = dbf.Table(path)
    table.open(dbf.READ_WRITE)
    table.append(('theirs', 5, None, True, 'w' * 500))
    table.close()


def read(path):
    table = dbf.Table(path)
    table.open(dbf.READ_ONLY)
    for record in table:
        cells = ['*' if dbf.is_deleted(record) else ' ']
        for name in table.field_names:
            value = record[name]
            if isinstance(value, str):
                value = value.rstrip()
            if name == 'note':
                value = '%d:%r' % (len(value), value[:20])
            cells.append('%s=%s' % (name, value))
        print('\t'.join(cells))
    table.close()


{'make': make, 'add': add, 'read': read}[sys.argv[1]](sys.argv[2])
