# A WCP client over loopback for the scripted tests, and the checks they
# share: connect, log in, say a line, read a reply up to the prompt.
import socket
import sys
import time
import traceback

PROMPT = b"%% "


class Failed(Exception):
    pass


def expect(what, got, wanted):
    if got != wanted:
        raise Failed(f"{what}:\n  got    {got!r}\n  wanted {wanted!r}")


def expect_in(what, text, part):
    if part not in text:
        raise Failed(f"{what}: {part!r} not in\n{text}")


def connect(port, source=None):
    return socket.create_connection(("127.0.0.1", port), timeout=30,
                                    source_address=(source, 0) if source else None)


def read_exactly(client, count):
    data = b""
    while len(data) < count:
        piece = client.recv(count - len(data))
        if not piece:
            break
        data += piece
    return data


def read_until(client, marker):
    data = b""
    while not data.endswith(marker):
        piece = client.recv(1)
        if not piece:
            break
        data += piece
    return data


def read_to_end(client):
    data = b""
    while True:
        piece = client.recv(65536)
        if not piece:
            return data
        data += piece


def say(client, line):
    client.sendall(line + b"\r\n")


def login(client, name, password):
    expect("name prompt", read_exactly(client, 8), b"name " + PROMPT)
    say(client, name)
    expect("password prompt", read_exactly(client, 12), b"password " + PROMPT)
    say(client, password)


def logged_in(port, password, source=None):
    client = connect(port, source)
    login(client, b"WCP", password)
    expect("login", read_exactly(client, 5), b"\r\n" + PROMPT)
    return client


def logged_in_once_listening(port, password, bound=60):
    """logged_in, trying again while the server has not opened its port yet:
    it says that it runs just before it listens."""
    deadline = time.monotonic() + bound
    while True:
        try:
            return logged_in(port, password)
        except ConnectionRefusedError:
            if time.monotonic() > deadline:
                raise
            time.sleep(0.1)


def dialogue(client, line, reply):
    say(client, line)
    expect(f"reply to {line!r}", read_until(client, PROMPT), reply + PROMPT)


def run_statement(client, statement):
    """The output of one WCP statement run at once, without its prompt."""
    say(client, b"run " + statement.encode())
    reply = read_until(client, PROMPT)
    if not reply.endswith(PROMPT):
        raise Failed(f"no prompt after {statement!r}: {reply!r}")
    return reply[:-len(PROMPT)].decode("latin-1")


# What a failure prints after its own message: each entry is called then for
# a text of its own (the output a child process of the scenario left, say).
_failure_reports = []


def report_on_failure(describe):
    _failure_reports.append(describe)


def run_scenario(scenarios, name):
    """Runs scenario_NAME of the module. A failed check, or any other error
    (a read that timed out, a reset connection), is printed with what every
    child process the scenario started left on its output, and exits 1."""
    try:
        scenarios["scenario_" + name]()
    except Failed as failure:
        print(failure)
    except Exception:
        traceback.print_exc(file=sys.stdout)
    else:
        return
    for describe in _failure_reports:
        print(describe())
    sys.stdout.flush()
    sys.exit(1)
