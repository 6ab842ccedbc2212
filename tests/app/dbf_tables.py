# Reads every table of a database directory with python3-dbfread and prints
# one line per table: its name and the number of live rows; a table that
# cannot be read prints its name and the error.
import glob
import os
import sys

import dbfread

for path in sorted(glob.glob(os.path.join(sys.argv[1], "*.dbf"))):
    name = os.path.basename(path)[:-4]
    try:
        print(name, len(dbfread.DBF(path, load=True).records))
    except Exception as error:  # the report names the table that failed
        print(name, "unreadable:", error)
