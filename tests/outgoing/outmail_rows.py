# Prints every live row of the outmail table as python3-dbfread reads it: one
# "COLUMN=value" per line, the value with backslash, CR and LF escaped as \\,
# \r and \n, and an empty line after each row.
import sys

import dbfread


def escaped(value):
    text = "" if value is None else str(value)
    return text.replace("\\", "\\\\").replace("\r", "\\r").replace("\n", "\\n")


for record in dbfread.DBF(sys.argv[1], load=True).records:
    for name, value in record.items():
        print(f"{name.upper()}={escaped(value)}")
    print()
