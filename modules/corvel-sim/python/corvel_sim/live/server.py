"""The live page's server: an HTTP server on the loopback interface, on a thread of its own, that
serves the page, streams the world's snapshots to it as Server-Sent Events, and takes its
commands as JSON POSTs. It reads and writes only the LiveState, never the simulation.

It answers this machine alone, and only the page it printed the address of: it listens on
127.0.0.1; it refuses (403) a request from any other address, one whose Host is not
127.0.0.1:PORT or localhost:PORT (a web site that renamed itself to this address), one
whose path lacks the random token of the printed address (other users of this machine, web
sites guessing), and a POST from any page but its own (Origin).

It is built on tornado rather than on the standard library's http.server because a server that
anyone on the machine (or any web site, through the browser) can connect to must not let a
connection cost more than a connection: tornado serves every connection from one event loop,
so an open connection holds a file descriptor and a few objects, not a thread; it bounds the
time a request's headers may take to arrive, on a new connection or an idle kept-alive one,
and the time its body may take, and the sizes of both, so that a client that sends half a
request, or nothing, is closed; it writes an event stream without blocking anyone, so that a
page that stops reading stalls nothing but its own stream; and it reports a client that has
gone away. It is well maintained, typed, pure Python with no dependencies of its own, and
already what Dask's distributed (the cluster extra) runs on. What tornado does not do, this
module adds: a bound on the connections open at once, so that the process never runs out of
file descriptors, which a client without the token cannot fill to keep the page out: at the
bound, a new connection takes the place of the oldest one that has not yet asked with the
token, and only when every open connection has is it closed as soon as it is accepted.

Nothing it prints names the token: whoever reads the output of a run (a CI log, a shared
terminal) must not be able to drive the robot.
"""

from __future__ import annotations

import asyncio
import hmac
import ipaddress
import json
import resource
import secrets
import socket
import threading
from http import HTTPStatus
from collections.abc import Callable
from dataclasses import dataclass, field
from datetime import timedelta
from types import TracebackType
from typing import Any

from tornado import iostream, locks, netutil, web
from tornado.http1connection import HTTP1Connection, HTTP1ServerConnection
from tornado.httpserver import HTTPServer
from tornado.log import app_log

from corvel_sim.live.state import CommandError, LiveState

#: Real seconds between messages on an event stream when nothing changes.
KEEPALIVE_SECONDS = 0.5
#: The longest command body accepted, bytes.
LONGEST_COMMAND = 4096
#: How deep a command may nest objects and lists: {"place": {...}} is 2.
DEEPEST_COMMAND = 4
# Nothing on the page may come from anywhere but the page itself; it talks to this server.
_POLICY = ("default-src 'none'; script-src 'unsafe-inline'; style-src 'unsafe-inline'; "
           "connect-src 'self'; img-src data:; base-uri 'none'; form-action 'none'; "
           "frame-ancestors 'none'")
# What a connection beyond the bound is told before it is closed.
_TOO_MANY_TEXT = b"too many connections to the live page\n"
_TOO_MANY = (b"HTTP/1.1 503 Service Unavailable\r\nContent-Type: text/plain; charset=utf-8\r\n"
             b"Content-Length: %d\r\nConnection: close\r\n\r\n%s"
             % (len(_TOO_MANY_TEXT), _TOO_MANY_TEXT))


def _most_connections() -> int:
    """Half the file descriptors the process may open, up to 1000: the rest stay the
    program's, and accepting never fails for want of one."""
    soft, _ = resource.getrlimit(resource.RLIMIT_NOFILE)
    return max(16, min(1000, (soft if soft != resource.RLIM_INFINITY else 2000) // 2))


@dataclass(frozen=True)
class Limits:
    """What one client may cost the server: open connections at once (for every client
    together), real seconds for a request's headers to arrive (on a new connection, or on an
    idle kept-alive one, which is then closed), seconds for its body, and the bytes of its
    headers."""

    connections: int = field(default_factory=_most_connections)
    header_seconds: float = 10.0
    body_seconds: float = 10.0
    header_bytes: int = 16384


def refusal(client: str, host: str | None, path: str, origin: str | None, method: str,
            port: int, token: str) -> str | None:
    """Why the server refuses a request, or None when it answers it: the client's address,
    the Host header, the path, the Origin header and the method."""
    try:
        loopback = ipaddress.ip_address(client.split("%")[0]).is_loopback
    except ValueError:
        loopback = False
    if not loopback:
        return "this page answers this machine only"
    hosts = (f"127.0.0.1:{port}", f"localhost:{port}")
    if host not in hosts:
        return f"ask for {hosts[0]} or {hosts[1]}"
    segment, slash, _ = path[1:].partition("/") if path.startswith("/") else ("", "", "")
    if not slash or not hmac.compare_digest(segment.encode(), token.encode()):
        return "open the address that corvel-sim printed, with its token"
    if method == "POST" and origin is not None and origin not in (f"http://{h}" for h in hosts):
        return "commands come from the live page only"
    return None


def parse_command(body: bytes) -> object:
    """The JSON value of a command's body; raises CommandError, with a one-line message, for
    a body that is not UTF-8 JSON or that nests deeper than DEEPEST_COMMAND (which the JSON
    parser itself would take as deep as Python's recursion allows)."""
    try:
        text = body.decode("utf-8")
    except UnicodeDecodeError:
        raise CommandError("not JSON: not UTF-8 text") from None
    if _nesting(text) > DEEPEST_COMMAND:
        raise CommandError(f"a command nests objects and lists at most {DEEPEST_COMMAND} deep")
    try:
        return json.loads(text)
    except json.JSONDecodeError as error:
        raise CommandError(f"not JSON: {error.msg} at line {error.lineno}, column "
                           f"{error.colno}") from None
    except ValueError:
        # An integer of more digits than Python converts (sys.get_int_max_str_digits()).
        raise CommandError("not JSON: a number with too many digits") from None


def _nesting(text: str) -> int:
    """How deep the objects and lists of JSON text nest, strings left out; for text that is
    not JSON, a figure no lower than the parser would meet."""
    deepest = depth = 0
    quoted = escaped = False
    for char in text:
        if quoted:
            if escaped:
                escaped = False
            elif char == "\\":
                escaped = True
            elif char == '"':
                quoted = False
        elif char == '"':
            quoted = True
        elif char in "[{":
            depth += 1
            deepest = max(deepest, depth)
        elif char in "]}":
            depth -= 1
    return deepest


class LiveServer:
    """Serves `page` (HTML) and the LiveState `state` on 127.0.0.1:`port` (0: a free port),
    from a thread of its own, until :meth:`close`, within `limits`. Binding a port in use
    raises OSError."""

    def __init__(self, state: LiveState, page: str, port: int = 0,
                 limits: Limits | None = None) -> None:
        self.state = state
        self.page = page.encode("utf-8")
        self.token = secrets.token_urlsafe(16)
        self.limits = Limits() if limits is None else limits
        self._on_served: Callable[[], None] | None = None
        # Bound here, on the caller's thread, so that a port in use is the caller's error.
        sockets = netutil.bind_sockets(port, "127.0.0.1")
        self.port: int = sockets[0].getsockname()[1]
        self._loop: asyncio.AbstractEventLoop | None = None
        self._server: _BoundedServer | None = None
        self._stop: asyncio.Event | None = None
        self._news: locks.Condition | None = None
        self._failure: BaseException | None = None
        ready = threading.Event()
        self._thread = threading.Thread(target=self._run, args=(sockets, ready),
                                        name="corvel-sim live page", daemon=True)
        self._thread.start()
        ready.wait()
        if self._failure is not None:
            self._thread.join()
            raise self._failure
        state.when_published(self._announce)

    @property
    def url(self) -> str:
        """The page's address, token included."""
        return f"http://127.0.0.1:{self.port}/{self.token}/"

    def when_served(self, on_served: Callable[[], None] | None) -> None:
        """Calls `on_served` (on the server's thread) each time the page itself is served."""
        self._on_served = on_served

    def close(self) -> None:
        """Stops serving and closes the port; open event streams end."""
        self.state.when_published(None)
        loop, stop = self._loop, self._stop
        if loop is not None and stop is not None and self._thread.is_alive():
            loop.call_soon_threadsafe(stop.set)
        self._thread.join()

    # -- on the server's thread ----------------------------------------------------------------

    def _run(self, sockets: list[socket.socket], ready: threading.Event) -> None:
        try:
            asyncio.run(self._serve(sockets, ready))
        except BaseException as failure:
            if ready.is_set():
                raise
            self._failure = failure  # the caller raises it
            for listening in sockets:
                listening.close()
        finally:
            ready.set()

    async def _serve(self, sockets: list[socket.socket], ready: threading.Event) -> None:
        self._loop = asyncio.get_running_loop()
        self._stop = asyncio.Event()
        self._news = locks.Condition()
        application = web.Application([(r".*", _Handler, {"live": self})],
                                      log_function=lambda handler: None, compress_response=False)
        limits = self.limits
        server = _BoundedServer(application, limits.connections,
                                idle_connection_timeout=limits.header_seconds,
                                body_timeout=limits.body_seconds,
                                max_header_size=limits.header_bytes,
                                max_body_size=LONGEST_COMMAND)
        server.add_sockets(sockets)
        self._server = server
        ready.set()
        try:
            await self._stop.wait()
        finally:
            server.stop()
            # Every stream sees its connection close and ends.
            try:
                await asyncio.wait_for(server.close_all_connections(), 5.0)
            except TimeoutError:
                pass  # the loop's end cancels what is left

    def _announce(self) -> None:
        """A new snapshot (on the program's thread): wakes the event streams, without
        waiting."""
        loop = self._loop
        if loop is not None:
            try:
                loop.call_soon_threadsafe(self.wake_streams)
            except RuntimeError:
                pass  # the server has stopped: nobody to tell

    def wake_streams(self) -> None:
        """Wakes every event stream, to look at the state again."""
        assert self._news is not None
        self._news.notify_all()

    async def news(self, seconds: float) -> bool:
        """Waits up to `seconds` for a new snapshot or a stream closing; False when none came."""
        assert self._news is not None
        return await self._news.wait(timeout=timedelta(seconds=seconds))

    def known(self, connection: object) -> None:
        """The request on `connection` (its HTTP1Connection) came with the token: it is
        the page's, and no stranger's connection takes its place."""
        if self._server is not None and isinstance(connection, HTTP1Connection):
            self._server.know(connection.stream)

    def served(self) -> None:
        on_served = self._on_served
        if on_served is not None:
            on_served()


class _BoundedServer(HTTPServer):
    """An HTTPServer with at most `most` connections open at once. A connection beyond them
    takes the place of the oldest open one that has not yet come with the token, which is
    closed; when every open connection has, the new one is closed as soon as it is accepted,
    after a line that says why. A client without the token may keep up to `most` connections
    open, but each connection the page opens, whose request comes at once, pushes out one of
    them."""

    def initialize(self, application: web.Application,  # type: ignore[override]
                   most: int, **settings: Any) -> None:
        super().initialize(application, **settings)
        self._most = most
        # The open connections' streams: those not known to be the page's, oldest first (a
        # dict keeps its order), and those that came with the token.
        self._strangers: dict[iostream.IOStream, None] = {}
        self._known: set[iostream.IOStream] = set()

    def handle_stream(self, stream: iostream.IOStream, address: tuple[Any, ...]) -> None:
        if len(self._strangers) + len(self._known) >= self._most:
            if not self._strangers:
                try:
                    stream.socket.send(_TOO_MANY)
                except OSError:
                    pass
                stream.close()
                return
            oldest = next(iter(self._strangers))
            del self._strangers[oldest]
            oldest.close()  # its connection sees it closed, and ends
        self._strangers[stream] = None
        super().handle_stream(stream, address)

    def know(self, stream: iostream.IOStream) -> None:
        """`stream` came with the token."""
        if stream in self._strangers:  # not when it was pushed out meanwhile
            del self._strangers[stream]
            self._known.add(stream)

    def on_close(self, server_conn: object) -> None:
        if isinstance(server_conn, HTTP1ServerConnection):
            self._strangers.pop(server_conn.stream, None)
            self._known.discard(server_conn.stream)
        super().on_close(server_conn)


@web.stream_request_body
class _Handler(web.RequestHandler):
    SUPPORTED_METHODS = ("GET", "POST")

    def initialize(self, live: LiveServer) -> None:
        self._live = live
        self._route: str | None = None
        self._body = bytearray()
        self._gone = False

    def set_default_headers(self) -> None:
        self.clear_header("Server")
        self.set_header("Server", "corvel-sim")
        self.set_header("Content-Type", "text/plain; charset=utf-8")
        self.set_header("Cache-Control", "no-store")
        self.set_header("X-Content-Type-Options", "nosniff")

    def compute_etag(self) -> str | None:
        return None

    def write_error(self, status_code: int, **kwargs: Any) -> None:
        self.finish(f"{status_code} {HTTPStatus(status_code).phrase}\n")

    def log_exception(self, typ: type[BaseException] | None, value: BaseException | None,
                      tb: TracebackType | None) -> None:
        # Tornado's own line names the request by its path, token and all; an HTTPError is
        # an answer already given.
        if value is not None and not isinstance(value, web.HTTPError):
            asked = {"": "the page", "events": "the event stream", "command": "a command"}
            what = "a request" if self._route is None else asked[self._route]
            app_log.error("the live page's server failed to answer %s", what, exc_info=value)

    def _answer(self, code: int, text: str) -> None:
        self.set_status(code)
        # A message may quote what the page sent, which JSON lets hold lone surrogates.
        self.finish(text.encode("utf-8", "backslashreplace"))

    def prepare(self) -> None:
        """Refuses what the server does not answer, before any body is read."""
        live = self._live
        request = self.request
        why = refusal(request.remote_ip or "", request.headers.get("Host"), request.uri or "",
                      request.headers.get("Origin"), request.method or "", live.port,
                      live.token)
        if why is not None:
            self._answer(403, why + "\n")
            return
        live.known(request.connection)
        route = (request.path or "")[len(live.token) + 2:]
        if (request.method, route) not in (("GET", ""), ("GET", "events"), ("POST", "command")):
            self._answer(404, "no such page\n")
            return
        self._route = route
        if request.method == "POST":
            try:
                length = int(request.headers.get("Content-Length", ""))
            except ValueError:
                length = -1
            if not 0 < length <= LONGEST_COMMAND:
                self._answer(400, f"a command is a JSON object of at most {LONGEST_COMMAND} "
                                  "bytes\n")

    def data_received(self, chunk: bytes) -> None:
        self._body += chunk

    async def get(self) -> None:
        if self._route == "":
            self.set_header("Content-Type", "text/html; charset=utf-8")
            self.set_header("Content-Security-Policy", _POLICY)
            self.set_header("Referrer-Policy", "no-referrer")
            self.finish(self._live.page)
            self._live.served()
        else:
            await self._stream()

    def post(self) -> None:
        try:
            self._live.state.command(parse_command(bytes(self._body)))
        except CommandError as error:
            self._answer(400, f"{error}\n")
            return
        self._live.wake_streams()  # a page that left: its stream ends now
        self.set_status(204)
        self.clear_header("Content-Type")
        self.finish()

    def on_connection_close(self) -> None:
        self._gone = True
        self._live.wake_streams()

    async def _stream(self) -> None:
        """The snapshots as Server-Sent Events, each with the path's points that this page has
        not had yet, until the page goes away or the run has ended. The first event, `page`,
        tells the page its stream's number, with which it says it is leaving."""
        live = self._live
        state = live.state
        self.set_header("Content-Type", "text/event-stream")
        stream = state.stream_opened()
        try:
            self.write(f"event: page\ndata: {json.dumps({'stream': stream})}\n\n")
            await self.flush()
            while not self._gone and state.is_open(stream):
                found = state.take(stream)
                if found is None:
                    if not await live.news(KEEPALIVE_SECONDS) and not self._gone:
                        # Nothing new: a closed page is noticed when writing to it fails.
                        self.write(": still here\n\n")
                        await self.flush()
                    continue
                event = json.dumps({**found.snapshot, "path": found.path})
                self.write(f"data: {event}\n\n")
                await self.flush()
                state.sent(stream, found.version)
                if found.last:
                    break
            if not self._gone:
                self.finish()
        except iostream.StreamClosedError:
            pass  # the page went away
        finally:
            state.stream_closed(stream)

