# Prints every live row of a FoxPro table as python3-dbfread reads it, one
# "COLUMN=value" per line and an empty line after each row; with --deleted,
# then a line "-- deleted --" and the rows marked deleted the same way.
import sys

import dbfread


def show(records):
    for record in records:
        for name, value in record.items():
            print(f"{name}={value}")
        print()


table = dbfread.DBF(sys.argv[1], load=True)
show(table.records)
if "--deleted" in sys.argv[2:]:
    print("-- deleted --")
    show(table.deleted)
