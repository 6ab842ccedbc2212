"""Prints a table as python3-dbfread reads it: the header's record count,
then one line per live row and one per deleted row (L or D, then NAME=value
pairs separated by TAB); a memo is written as #length:sha256 of its bytes."""
import hashlib
import sys

import dbfread


def show(value):
    if isinstance(value, bytes):
        return '#%d:%s' % (len(value), hashlib.sha256(value).hexdigest())
    if hasattr(value, 'isoformat'):
        return value.isoformat()
    return repr(value)


class MemoAsBytes(dbfread.FieldParser):
    def parseM(self, field, data):
        text = super().parseM(field, data)
        if text is None:
            return None
        return text.encode('latin-1')


table = dbfread.DBF(sys.argv[1], load=True, encoding='latin-1', parserclass=MemoAsBytes)
print('count %d' % table.header.numrecords)
for flag, rows in (('L', table.records), ('D', table.deleted)):
    for row in rows:
        print('\t'.join([flag] + ['%s=%s' % (k, show(v)) for k, v in row.items()]))
