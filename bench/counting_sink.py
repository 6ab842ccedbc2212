# The mail exchanger of bench/fanout: an SMTP sink that takes every message
# and only counts, in WORKERS processes that share the listening address
# (SO_REUSEPORT: the kernel spreads the sessions over them), so that a sender
# that opens a session per recipient does not wait for one busy process.
#
#   counting_sink.py ADDRESS PORT WORKERS STATUS
#
# Each worker keeps STATUS.N: "RECIPIENTS MESSAGES SESSIONS FIRST LAST", the
# recipients of the messages taken, the messages, the sessions, and the times
# (seconds since the epoch) at which the first and the latest message was
# taken (its end of data read, before the 250 is sent), written at most every
# 20 ms while mail comes and once more at the end. On SIGTERM the workers end;
# the parent then writes STATUS.cpu, the processor seconds (user and system)
# all the workers used, and ends: a sink whose processor seconds near WORKERS
# times the run's seconds was the limit.
import asyncio
import os
import resource
import signal
import socket
import sys
import time

ADDRESS, PORT, WORKERS, STATUS = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), sys.argv[4]
GREETING = b"220 counting sink ESMTP\r\n"
EHLO = b"250-counting sink\r\n250-PIPELINING\r\n250-8BITMIME\r\n250 SIZE 0\r\n"


class Counts:
    recipients = messages = sessions = 0
    first = last = 0.0
    dirty = False

    def __init__(self, path):
        self.path = path

    def write(self):
        with open(self.path + ".new", "w") as out:
            out.write(f"{self.recipients} {self.messages} {self.sessions} {self.first:.6f} {self.last:.6f}\n")
        os.replace(self.path + ".new", self.path)
        self.dirty = False


class Session(asyncio.Protocol):
    def __init__(self, counts):
        self.counts = counts
        self.pending = b""
        self.in_data = False
        self.recipients = 0

    def connection_made(self, transport):
        self.transport = transport
        self.counts.sessions += 1
        transport.write(GREETING)

    def data_received(self, data):
        self.pending += data
        replies = []
        while True:
            if self.in_data:
                end = self.pending.find(b"\r\n.\r\n")
                if end < 0:
                    # Keep only what may begin the end mark.
                    self.pending = self.pending[-4:]
                    break
                self.pending = self.pending[end + 5:]
                self.in_data = False
                counts = self.counts
                now = time.time()
                counts.messages += 1
                counts.recipients += self.recipients
                counts.first = counts.first or now
                counts.last = now
                counts.dirty = True
                self.recipients = 0
                replies.append(b"250 2.0.0 Ok: queued\r\n")
                continue
            end = self.pending.find(b"\r\n")
            if end < 0:
                break
            line, self.pending = self.pending[:end], self.pending[end + 2:]
            verb = line[:4].upper()
            if verb == b"RCPT":
                self.recipients += 1
                replies.append(b"250 2.1.5 Ok\r\n")
            elif verb == b"MAIL":
                self.recipients = 0
                replies.append(b"250 2.1.0 Ok\r\n")
            elif verb == b"DATA":
                self.in_data = True
                # The end mark may follow the DATA line at once.
                self.pending = b"\r\n" + self.pending
                replies.append(b"354 End data with <CR><LF>.<CR><LF>\r\n")
            elif verb == b"EHLO":
                replies.append(EHLO)
            elif verb == b"QUIT":
                replies.append(b"221 2.0.0 Bye\r\n")
                self.transport.write(b"".join(replies))
                self.transport.close()
                return
            elif verb == b"RSET":
                self.recipients = 0
                replies.append(b"250 2.0.0 Ok\r\n")
            else:
                replies.append(b"250 Ok\r\n")
        if replies:
            self.transport.write(b"".join(replies))


async def serve(listener, counts):
    loop = asyncio.get_running_loop()
    stop = asyncio.Event()
    loop.add_signal_handler(signal.SIGTERM, stop.set)
    server = await loop.create_server(lambda: Session(counts), sock=listener)
    counts.write()
    while not stop.is_set():
        try:
            await asyncio.wait_for(stop.wait(), 0.02)
        except asyncio.TimeoutError:
            pass
        if counts.dirty:
            counts.write()
    server.close()
    counts.write()


def worker(number):
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEPORT, 1)
    listener.bind((ADDRESS, PORT))
    listener.listen(1024)
    asyncio.run(serve(listener, Counts(f"{STATUS}.{number}")))


def main():
    children = []
    for number in range(WORKERS):
        pid = os.fork()
        if pid == 0:
            try:
                worker(number)
            finally:
                os._exit(0)
        children.append(pid)
    signal.signal(signal.SIGTERM, lambda *_: [os.kill(pid, signal.SIGTERM) for pid in children])
    for pid in children:
        while True:
            try:
                os.waitpid(pid, 0)
                break
            except InterruptedError:
                continue
    used = resource.getrusage(resource.RUSAGE_CHILDREN)
    with open(STATUS + ".cpu", "w") as out:
        out.write(f"{used.ru_utime + used.ru_stime:.3f}\n")


main()
