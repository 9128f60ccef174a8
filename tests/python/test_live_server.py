"""The live page's server in the process, on a LiveState of the test's own: what a client may
cost it (time, connections), the commands it refuses, and what its event streams send."""

from __future__ import annotations

import http.client
import json
import socket
from contextlib import contextmanager

import pytest

from corvel_sim.live.path import MOST_POINTS
from corvel_sim.live.server import LONGEST_COMMAND, Limits, LiveServer
from corvel_sim.live.state import LiveState

PAGE = "<!DOCTYPE html><title>live</title><p>the live page"
# Real seconds a test waits for the server before it counts as hung: a guard, not a figure.
HUNG = 20


@contextmanager
def serving(limits=None):
    state = LiveState()
    server = LiveServer(state, PAGE, 0, limits)
    try:
        yield state, server
    finally:
        server.close()


def head(server, method, route, length=None, extra=""):
    """A request's head, as bytes, for `route` below the token."""
    lines = [f"{method} /{server.token}/{route} HTTP/1.1", f"Host: 127.0.0.1:{server.port}"]
    if length is not None:
        lines.append(f"Content-Length: {length}")
    return ("\r\n".join(lines) + "\r\n" + extra + "\r\n").encode()


def connect(server):
    return socket.create_connection(("127.0.0.1", server.port), timeout=HUNG)


def until_closed(client):
    """Everything the server sends until it closes the connection."""
    received = b""
    while chunk := client.recv(65536):
        received += chunk
    return received


def ask(server, method, route, body=None, headers=None):
    """(status, text) of one request on a connection of its own."""
    connection = http.client.HTTPConnection("127.0.0.1", server.port, timeout=HUNG)
    try:
        connection.request(method, f"/{server.token}/{route}", body=body, headers=headers or {})
        answer = connection.getresponse()
        return answer.status, answer.read().decode()
    finally:
        connection.close()


# -- what a client may cost -----------------------------------------------------------------------

# what the client sends before it goes quiet -> what it gets before the server closes
HALF_REQUESTS = [
    ("nothing", lambda server: b"", b""),
    ("half a request line", lambda server: b"GET /" + server.token.encode(), b""),
    ("headers without their end", lambda server: head(server, "GET", "")[:-2], b""),
    ("half a command's body",
     lambda server: head(server, "POST", "command", length=20) + b'{"pause": ', b""),
    # A kept-alive connection that asks nothing more is closed as well.
    ("one whole request, then nothing", lambda server: head(server, "GET", ""), PAGE.encode()),
]


@pytest.mark.parametrize("what, sent, answered", HALF_REQUESTS,
                         ids=[case[0] for case in HALF_REQUESTS])
def test_a_connection_that_goes_quiet_is_closed_after_its_timeout(what, sent, answered):
    with serving(Limits(header_seconds=0.3, body_seconds=0.3)) as (state, server):
        with connect(server) as client:
            client.sendall(sent(server))
            received = until_closed(client)
        assert received.endswith(answered), received
        if answered:
            assert received.startswith(b"HTTP/1.1 200 OK\r\n")
        # The server goes on answering.
        assert ask(server, "GET", "") == (200, PAGE)


def test_a_client_without_the_token_cannot_hold_the_bound_against_the_page():
    # A client holds every connection the bound allows, sending half a request or nothing,
    # and replaces each one it loses: each connection of the page's takes the place of the
    # oldest of them, and the page opens, its event stream with it.
    with serving(Limits(connections=4)) as (state, server):
        held = [connect(server) for _ in range(4)]
        held[1].sendall(b"GET /" + server.token.encode())  # the token's start: not the token
        assert ask(server, "GET", "") == (200, PAGE)
        held[0].settimeout(5)  # far sooner than the 10 s after which it would time out
        assert until_closed(held[0]) == b""  # the oldest stranger made room
        held[0] = connect(server)  # ... and is replaced, pushing out the next oldest
        page = Events(server)
        assert page.next() == ("page", {"stream": 1})
        # However many strangers come now, they push out each other, never the page's stream.
        for _ in range(3 * 4):
            held.append(connect(server))
        # Answered once the server has taken every connection before it.
        assert ask(server, "GET", "") == (200, PAGE)
        state.publish({"time": 0.5}, [])
        assert page.next() == ("message", {"time": 0.5, "path": []})
        page.close()
        for client in held:
            client.close()


def test_connections_beyond_the_bound_are_refused_at_once_when_all_came_with_the_token():
    with serving(Limits(connections=4)) as (state, server):
        held = [connect(server) for _ in range(4)]
        for client in held:
            # Answered, and kept alive: each holds its place.
            client.sendall(head(server, "GET", ""))
            assert client.recv(65536).startswith(b"HTTP/1.1 200 OK")
        with connect(server) as refused:
            answer = until_closed(refused)
        head_lines, _, text = answer.partition(b"\r\n\r\n")
        head_lines = head_lines.split(b"\r\n")
        assert head_lines[0] == b"HTTP/1.1 503 Service Unavailable"
        assert text == b"too many connections to the live page\n"
        assert f"Content-Length: {len(text)}".encode() in head_lines
        held.pop().close()
        # Once the server has seen it close, there is room again.
        for _ in range(200):
            try:
                if ask(server, "GET", "")[0] == 200:
                    break
            except (ConnectionError, http.client.RemoteDisconnected):
                pass
        else:
            pytest.fail("the page stayed refused after a connection closed")
        for client in held:
            client.close()


# -- commands -------------------------------------------------------------------------------------

def too_deep(depth):
    return b"[" * depth + b"]" * depth


# what is sent as a command -> the server's 400 line
BAD_COMMANDS = [
    ("not JSON", b"pause", "not JSON: Expecting value at line 1, column 1"),
    ("not UTF-8", b'{"pause": "\xff"}', "not JSON: not UTF-8 text"),
    ("cut short", b'{"pause": tr', "not JSON: Expecting value at line 1, column 11"),
    ("nested deeper than the parser goes", too_deep(LONGEST_COMMAND // 2),
     "a command nests objects and lists at most 4 deep"),
    ("nested a little too deep", b'{"keys": [[[[]]]]}',
     "a command nests objects and lists at most 4 deep"),
    ("brackets inside a string, which nest nothing", b'{"keys": ["[[[[[[[[[["]}',
     "keys is a list of key names from back, forward, left, right, strafe-left, strafe-right"),
    ("100,000 deep", too_deep(100_000), "a command is a JSON object of at most 4096 bytes"),
    ("one byte too long", b" " * LONGEST_COMMAND + b"{}",
     "a command is a JSON object of at most 4096 bytes"),
    ("empty", b"", "a command is a JSON object of at most 4096 bytes"),
    ("not an object", b"[true]", 'a command is a JSON object such as {"pause": true}'),
    ("a command that means nothing", b'{"jump": true}', "unknown command: jump"),
    ("a page that is not a number", b'{"leave": "me"}',
     "leave is the number of the page's event stream"),
    ("a place that is not a number", b'{"place": {"x": NaN, "y": 0, "theta": 0}}',
     "place needs finite numbers for x, y and theta"),
    ("a place beyond what a float holds", b'{"place": {"x": 1' + b"0" * 400 + b', "y": 0, '
     b'"theta": 0}}', "place needs finite numbers for x, y and theta"),
    # JSON lets a string hold half of a surrogate pair, which UTF-8 cannot: the message
    # quotes it escaped.
    ("a lone surrogate for a command", b'{"\\ud800": true}', "unknown command: \\ud800"),
]


@pytest.mark.parametrize("what, body, message", BAD_COMMANDS,
                         ids=[case[0] for case in BAD_COMMANDS])
def test_a_bad_command_is_refused_with_one_line_that_says_why(what, body, message, capfd,
                                                              caplog):
    with serving() as (state, server):
        before = state.pacing()
        assert ask(server, "POST", "command", body) == (400, message + "\n")
        assert state.pacing() == before
        assert ask(server, "POST", "command", b'{"pause": true}') == (204, "")
        assert state.pacing().paused
    assert caplog.text == "" and capfd.readouterr().err == ""


class FailingState(LiveState):
    """A state whose every command fails as no command should."""

    def command(self, message):
        raise RuntimeError("a bug in carrying out a command")


def test_a_command_that_fails_unexpectedly_is_told_without_the_token(caplog):
    # Whoever reads what the command printed (a CI log, a shared terminal) must not learn the
    # address that drives the robot.
    server = LiveServer(FailingState(), PAGE, 0)
    try:
        assert ask(server, "POST", "command", b'{"pause": true}') == (
            500, "500 Internal Server Error\n")
    finally:
        server.close()
    assert "the live page's server failed to answer a command" in caplog.text
    assert "RuntimeError: a bug in carrying out a command" in caplog.text
    assert server.token not in caplog.text


def test_a_command_without_a_length_is_refused_without_reading_it():
    with serving() as (state, server):
        with connect(server) as client:
            client.sendall(head(server, "POST", "command", extra="Transfer-Encoding: chunked\r\n")
                           + b"f\r\n{\"pause\": true}\r\n0\r\n\r\n")
            answer = until_closed(client)
        assert answer.startswith(b"HTTP/1.1 400 Bad Request\r\n")
        assert answer.endswith(b"\r\n\r\na command is a JSON object of at most 4096 bytes\n")
        assert not state.pacing().paused


# -- event streams --------------------------------------------------------------------------------

class Events:
    """A page's event stream, read as the page reads it."""

    def __init__(self, server):
        self.connection = http.client.HTTPConnection("127.0.0.1", server.port, timeout=HUNG)
        self.connection.request("GET", f"/{server.token}/events")
        self.answer = self.connection.getresponse()
        assert self.answer.status == 200
        assert self.answer.getheader("Content-Type") == "text/event-stream"

    def next(self):
        """The next event: (its name, its data), keep-alive comments left out; None at the
        stream's end."""
        name, data = "message", None
        while True:
            line = self.answer.readline().decode()
            if not line:
                return None
            if line == "\n" and data is not None:
                return name, json.loads(data)
            if line.startswith("event: "):
                name = line[7:-1]
            elif line.startswith("data: "):
                data = line[6:-1]

    def close(self):
        self.connection.close()


def test_a_page_open_all_along_gets_each_new_point_once_and_one_that_opens_late_the_whole_path():
    with serving() as (state, server):
        early = Events(server)
        assert early.next() == ("page", {"stream": 1})
        state.publish({"time": 0.5}, [(0.0, 0.0), (1.0, 0.0)])
        assert early.next() == ("message", {"time": 0.5, "path": [[0.0, 0.0], [1.0, 0.0]]})
        state.publish({"time": 1.0}, [None, (5.0, 5.0)])
        assert early.next() == ("message", {"time": 1.0, "path": [None, [5.0, 5.0]]})
        late = Events(server)
        assert late.next() == ("page", {"stream": 2})
        assert late.next() == ("message", {"time": 1.0, "path": [[0.0, 0.0], [1.0, 0.0], None,
                                                                  [5.0, 5.0]]})
        early.close()
        late.close()


def test_a_page_that_opens_late_in_a_long_run_gets_its_path_in_one_bounded_event():
    with serving() as (state, server):
        # A long, fast run: a point every half centimetre along a spiral, a break now and then.
        for k in range(200):
            points = [(k + i / 1000, float(i)) for i in range(1000)]
            state.publish({"time": k}, points + ([None] if k % 50 == 49 else []))
        page = Events(server)
        page.next()
        name, snapshot = page.next()
        page.close()
    path = snapshot["path"]
    assert snapshot["time"] == 199
    assert 0 < len(path) <= MOST_POINTS
    # The whole path, thinned: from its first point to its newest kept one, in order, with
    # its breaks.
    assert path[0] == [0.0, 0.0]
    assert path.count(None) == 4
    drawn = [point for point in path if point is not None]
    assert drawn == sorted(drawn) and drawn[-1][0] >= 199


def test_a_page_that_says_it_leaves_counts_no_more_and_its_stream_ends():
    with serving() as (state, server):
        page = Events(server)
        name, hello = page.next()
        assert state.pages == 1
        assert ask(server, "POST", "command", json.dumps({"leave": hello["stream"]})) == (204, "")
        assert state.pages == 0
        assert page.next() is None
        # A page that has gone already, or never was, changes nothing.
        assert ask(server, "POST", "command", b'{"leave": 99}') == (204, "")
