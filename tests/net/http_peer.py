# The web server of the HTTP getter's tests, on 127.0.0.64 and a free port:
# each path answers a fixed response, written raw so every byte is the test's;
# every request (request line and header lines) is appended to the log, and
# the log's first line is "port N". The path /host answers with the Host
# header it got ("none" without one). Usage: log [port]
import http.server
import sys
import time

log_path = sys.argv[1]

RESPONSES = {
    "/ok": b"HTTP/1.0 200 OK\r\nA: 1\r\nB: 2\r\n\r\none\r\ntwo\r\n",
    "/noheaders": b"HTTP/1.0 200 OK\r\n\r\n\r\nfirst\r\nsecond\r\n",
    "/emptyfirst": b"HTTP/1.0 200 OK\r\nA: 1\r\n\r\n\r\nafter\r\n",
    "/noend": b"HTTP/1.0 200 OK\r\nA: 1\r\n\r\none\r\nrest",
    "/missing": b"HTTP/1.0 404 Not Found\r\nContent-Type: text/plain\r\n\r\nno such page\r\n",
    "/moved": b"HTTP/1.0 302 Found\r\nLocation: /ok\r\n\r\n",
    "/odd": b"HTTP/1.0 2x0 Odd\r\n\r\nbody\r\n",
    "/open": b"HTTP/1.0 200 OK\r\n\r\nbody\r\n",
    "/tagged": b"HTTP/1.0 200 OK\r\n\r\nbefore <!-- merge type=\"httpgetonce\" url=\"http://127.0.0.64/ok\" --> after\r\n",
}


def log(text):
    with open(log_path, "a") as f:
        f.write(text)


class Handler(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        log(self.requestline + "\n" + str(self.headers))
        if self.path == "/host":
            given = self.headers.get_all("Host") or ["none"]
            self.wfile.write(b"HTTP/1.0 200 OK\r\n\r\n" + " ".join(given).encode("latin-1") + b"\r\n")
        else:
            self.wfile.write(RESPONSES.get(self.path, b"HTTP/1.0 500 Unknown\r\n\r\n"))
        self.wfile.flush()
        if self.path == "/open":
            time.sleep(6)

    def log_message(self, *args):
        pass


server = http.server.ThreadingHTTPServer(("127.0.0.64", int(sys.argv[2]) if len(sys.argv) > 2 else 0), Handler)
log("port %d\n" % server.server_address[1])
deadline = time.monotonic() + 120
server.timeout = 1
while time.monotonic() < deadline:
    server.handle_request()
