# tests/dns/zone_peer.py as a process of a scripted test: a DNS server on UDP
# port 53 of one loopback address answering from the zone text given (lines
# "name type value"; a name it does not hold gets a name error). It needs
# a network namespace of its own, as every test on port 53 does: where
# scripts/in-netns could make none (TOVEL_SHARED_NETWORK) the script ends here
# with SKIPPED, which its test takes as skipped.
import ctypes
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time

from wcp_peer import Failed

SKIPPED = 77
ZONE_PEER = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "dns", "zone_peer.py")


def _end_with_parent():
    # The peer ends with the script that started it, however that ends.
    PR_SET_PDEATHSIG = 1
    ctypes.CDLL(None, use_errno=True).prctl(PR_SET_PDEATHSIG, signal.SIGKILL)


class ZonePeer:
    def __init__(self, address, zone_text="", tcp=False, idle=None):
        if os.environ.get("TOVEL_SHARED_NETWORK"):
            print(f"skipped: a DNS test server on {address} port 53 needs a network namespace of its own: "
                  "run as root or where user namespaces are allowed (scripts/in-netns)", flush=True)
            sys.exit(SKIPPED)
        self.directory = tempfile.mkdtemp(prefix="tovel_zone_")
        zone = os.path.join(self.directory, "zone")
        self.log = os.path.join(self.directory, "log")
        with open(zone, "w") as f:
            f.write(zone_text)
        options = (["tcp"] if tcp else []) + ([f"idle={idle}"] if idle else [])
        self.process = subprocess.Popen(["/usr/bin/python3", ZONE_PEER, self.log, address, zone, *options],
                                        preexec_fn=_end_with_parent)
        deadline = time.monotonic() + 30
        while not (os.path.exists(self.log) and "ready" in open(self.log).read()):
            if self.process.poll() is not None or time.monotonic() > deadline:
                raise Failed(f"the DNS peer on {address} did not start")
            time.sleep(0.05)

    def queries(self):
        """Every query so far, as "TYPE name"."""
        return open(self.log).read().splitlines()[1:]

    def stop(self):
        self.process.kill()
        self.process.wait()
        shutil.rmtree(self.directory, ignore_errors=True)
