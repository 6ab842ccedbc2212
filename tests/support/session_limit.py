# The session limit of a line protocol as a client that reconnects at once
# meets it: with the limit's number of sessions open, the last one is ended
# in each way in turn, and a new connection made the moment the client has
# seen that end (the last reply, then the close) must be served; one more
# must then be refused with the count of the limit plus one. So each way of
# ending gives the count back before the client can see it, and exactly
# once (twice would let the extra connection in, never would refuse the
# one that reconnects).
import socket

from wcp_peer import expect, read_to_end


def half_close(client):
    """The client ends the session by closing its sending side, without a
    word; the server's close comes back with nothing before it."""
    client.shutdown(socket.SHUT_WR)
    return b""


def ends_at_the_limit(limit, open_session, connect, endings, refusal):
    """open_session() makes a connection and checks that it is served;
    connect() makes one and nothing more; endings are (name, end) pairs,
    end(client) ending the session and giving the bytes the server must
    still send before it closes; refusal is the whole refusal text."""
    held = [open_session() for _ in range(limit - 1)]
    try:
        current = open_session()
        held.append(current)
        for name, end in endings:
            wanted = end(current)
            expect(f"the end by {name}", read_to_end(current), wanted)
            current.close()
            held.remove(current)
            current = open_session()
            held.append(current)
            extra = connect()
            expect(f"one more after the end by {name}", read_to_end(extra), refusal)
            extra.close()
    finally:
        for client in held:
            client.close()
