# The server started under faketime at 23:59:00 on Friday 5 January 2001 over
# a database with one list, one digest member and one undigested posting; the
# scheduler's 00:00 run must leave the digest row in the outmail table and
# mark the posting. The server's clock runs ten times fast (its sleeps and
# waits shrink alike), so its minute to midnight passes in six real seconds,
# still far more than the start takes. The tables are read with
# python3-dbfread.
#
#   midnight_client.py TOVEL DATABASE_MAKER DIGEST_DATABASE_MAKER
#
# Exit status 0 when it held, 77 without faketime, else 1.
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time

import dbfread

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from console_reader import ConsoleReader, faked_clock, free_port  # noqa: E402
from wcp_peer import Failed, expect, expect_in  # noqa: E402

TOVEL, MAKER, ROWS_MAKER = os.path.abspath(sys.argv[1]), sys.argv[2], sys.argv[3]
BOUND = 60
# Midnight comes a minute of the server's time after the start; the digest
# task then needs a moment. Real seconds, read every fifth of one.
WAIT_FOR_DIGEST = 150
START = "@2001-01-05 23:59:00"
SPEED = 10


def rows(directory, table):
    try:
        return list(dbfread.DBF(os.path.join(directory, "db", table + ".dbf"), load=True).records)
    except Exception:  # a table being written reads again at the next round
        return None


def main():
    environment = faked_clock(os.environ, f"{START} x{SPEED}")
    if environment is None:
        print("faketime missing")
        return 77
    directory = tempfile.mkdtemp(prefix="tovel_midnight_")
    try:
        os.symlink(TOVEL, os.path.join(directory, "tovel"))
        settings = {"WCPPasswd": "midnight-secret-1", "DbVersion": "41000", "DNSServer": "127.0.53.100",
                    "Bind": "127.0.0.1", "SmtpRecvPort": str(free_port()), "NntpRecvPort": str(free_port()),
                    "WcpRecvPort": str(free_port())}
        subprocess.run([MAKER, directory, *[f"{k}={v}" for k, v in settings.items()]], check=True, timeout=BOUND)
        subprocess.run([ROWS_MAKER, directory], check=True, timeout=BOUND)
        environment["TOVEL_PID_DIR"] = directory
        server = ConsoleReader([os.path.join(directory, "tovel"), "start"],
                               BOUND + WAIT_FOR_DIGEST, environment=environment)
        server.until("Tovel Pendrake is now running.")
        digest = None
        deadline = time.monotonic() + WAIT_FOR_DIGEST
        while time.monotonic() < deadline:
            queued = rows(directory, "outmail") or []
            digest = next((row for row in queued if row["TYPE"] == "digest"), None)
            if digest is not None:
                break
            time.sleep(0.2)
        server.process.send_signal(signal.SIGTERM)
        status, out, err = server.finish()
        if digest is None:
            raise Failed(f"no digest row after midnight:\n{out}\n{err}")
        expect("list", digest["LIST"], "tech")
        expect("priority", digest["PRIORITY"], 6)
        expect("recipients", digest["ID_TOSEND"], "1")
        expect_in("subject", digest["HDRALL"], "Subject: tech digest: January 05, 2001")
        expect_in("body", digest["BODY"], "TECH Digest for Friday, January 05, 2001.")
        expect_in("posting", digest["BODY"], "Posted on Friday.")
        postings = rows(directory, "messages")
        expect("posting marked", [row["DIGESTED"] for row in postings], [True])
        expect("status", status, 0)
        expect_in("console", out, "The scheduler has finished.")
        return 0
    except Failed as failure:
        print(failure)
        return 1
    finally:
        shutil.rmtree(directory, ignore_errors=True)


sys.exit(main())
