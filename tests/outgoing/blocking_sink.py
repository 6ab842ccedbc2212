# A mail exchanger for the blocking client's tests, on port 25 of one loopback
# address: "aio-*" behaviours are an aiosmtpd server, the others a scripted
# peer that writes every line it receives (raw, so dot-stuffing shows) to the
# log. The log gets "ready" once the port listens. Usage: log address behaviour
import asyncio
import socket
import sys
import time

log_path, address, behaviour = sys.argv[1:4]
# "late-*": the answer to the end of the data comes LATE seconds after it
# (nothing at all for "late-close", which closes then).
LATE = 1.5
LATE_REPLIES = {"late-250": ["250 queued"], "late-250-lines": ["250-queued", "250 as message 7"],
                "late-451": ["451 try later"], "late-554": ["554 refused"], "late-close": []}


def log(text):
    with open(log_path, "a") as f:
        f.write(text + "\n")


def run_aiosmtpd():
    from aiosmtpd.controller import Controller

    class Handler:
        async def handle_HELO(self, server, session, envelope, hostname):
            log("HELO " + hostname)
            session.host_name = hostname
            return "250 sink"

        async def handle_EHLO(self, server, session, envelope, hostname, responses):
            log("EHLO " + hostname)
            session.host_name = hostname
            return responses

        async def handle_MAIL(self, server, session, envelope, address, options):
            log("MAIL FROM:<" + address + ">")
            envelope.mail_from = address
            return "250 OK"

        async def handle_RCPT(self, server, session, envelope, address, options):
            log("RCPT TO:<" + address + ">")
            if behaviour == "aio-rcpt550":
                return "550 no such user"
            if behaviour == "aio-rcpt451":
                return "451 try later"
            envelope.rcpt_tos.append(address)
            return "250 OK"

        async def handle_DATA(self, server, session, envelope):
            log("DATA")
            for line in envelope.content.decode("utf-8", "replace").splitlines():
                log("| " + line)
            return "250 queued"

    # Its greeting names the sink, never the machine it runs on.
    controller = Controller(Handler(), hostname=address, port=25, server_hostname="sink.test")
    controller.start()
    log("ready")
    time.sleep(120)
    controller.stop()


def run_script():
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    if behaviour == "slow-body":
        # A small receive window: the sender's writes stop short.
        listener.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
    listener.bind((address, 25))
    listener.listen(5)
    log("ready")
    listener.settimeout(120)
    held = []
    while True:
        try:
            conn, _ = listener.accept()
        except socket.timeout:
            return
        if behaviour == "silent":
            # Takes every connection and never says a word; they close when
            # the sink ends.
            held.append(conn)
            log("connection")
            continue
        conn.settimeout(60)
        try:
            serve(conn)
        except OSError as error:
            log("error " + str(error))
        conn.close()
        log("end")


def serve(conn):
    reader = conn.makefile("rb")

    def send(text):
        conn.sendall(text.encode() + b"\r\n")

    if behaviour == "split-greeting":
        conn.sendall(b"220-sink welcomes")
        time.sleep(0.3)
        conn.sendall(b" you\r\n22")
        time.sleep(0.3)
        conn.sendall(b"0 sink ready\r\n")
    elif behaviour == "early-replies":
        # The reply to HELO comes with the greeting, before HELO is sent.
        conn.sendall(b"220 sink ready\r\n250 sink\r\n")
    else:
        send("220 sink ready")
    in_body = False
    while True:
        raw = reader.readline()
        if not raw:
            log("closed")
            break
        line = raw.decode("utf-8", "replace").rstrip("\r\n")
        # "slow-body" takes bodies of megabytes: their filler is not logged.
        if not (in_body and behaviour == "slow-body" and line.startswith("filler")):
            log(("| " if in_body else "") + line)
        if in_body:
            if line == ".":
                in_body = False
                if behaviour == "close-after-body":
                    conn.close()
                    return
                if behaviour == "silent-after-body":
                    time.sleep(10)
                    conn.close()
                    return
                if behaviour in LATE_REPLIES:
                    time.sleep(LATE)
                    if behaviour == "late-close":
                        conn.close()
                        return
                    for reply in LATE_REPLIES[behaviour]:
                        send(reply)
                    continue
                send("250 queued")
            continue
        verb = line.split(" ")[0].upper()
        if verb == "HELO" and behaviour == "early-replies":
            pass
        elif verb == "HELO":
            send({"helo-220": "220 sink again", "helo-502": "502 not here"}.get(behaviour, "250 sink"))
        elif verb == "DATA":
            if behaviour == "data-250":
                send("250 nothing to do")
            else:
                send("354 go on")
                in_body = True
                if behaviour == "slow-body":
                    # The sender's writes fill the small window meanwhile.
                    time.sleep(0.3)
        elif verb == "QUIT":
            send("221 bye")
            break
        else:
            send("250 OK")
    conn.close()


if behaviour.startswith("aio-"):
    run_aiosmtpd()
else:
    run_script()
