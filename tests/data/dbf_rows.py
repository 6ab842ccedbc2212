# Prints every live row of a FoxPro table as python3-dbfread reads it, one
# "COLUMN=value" per line and an empty line after each row.
import sys

import dbfread

for record in dbfread.DBF(sys.argv[1], load=True):
    for name, value in record.items():
        print(f"{name}={value}")
    print()
