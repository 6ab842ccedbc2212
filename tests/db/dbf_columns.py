# Prints each column of a FoxPro table as "NAME TYPE LENGTH", then the row
# count, as python3-dbfread reads them.
import sys

import dbfread

table = dbfread.DBF(sys.argv[1], load=True)
for field in table.fields:
    print(field.name, field.type, field.length)
print("rows", len(table.records) + len(table.deleted))
