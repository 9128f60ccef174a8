"""The live page's server: a small HTTP server on the loopback interface, in threads of its
own, that serves the page, streams the world's snapshots to it as Server-Sent Events, and
takes its commands as JSON POSTs. It reads and writes only the LiveState, never the
simulation.

It answers this machine alone, and only the page it printed the address of: it listens on
127.0.0.1; it refuses (403) a request from any other address, one whose Host is not
127.0.0.1:PORT or localhost:PORT (a web site that renamed itself to this address), one
whose path lacks the random token of the printed address (other users of this machine, web
sites guessing), and a POST from any page but its own (Origin).
"""

from __future__ import annotations

import hmac
import ipaddress
import json
import secrets
import threading
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from typing import Any

from corvel_sim.live_state import CommandError, LiveState

#: Real seconds without an open page before the run ends: a reload reconnects within it.
GRACE_SECONDS = 1.5
#: Real seconds between messages on an event stream when nothing changes: a closed page is
#: noticed when writing to it fails.
KEEPALIVE_SECONDS = 0.5
# The longest command body accepted, bytes.
_LONGEST_COMMAND = 4096
# Nothing on the page may come from anywhere but the page itself; it talks to this server.
_POLICY = ("default-src 'none'; script-src 'unsafe-inline'; style-src 'unsafe-inline'; "
           "connect-src 'self'; img-src data:; base-uri 'none'; form-action 'none'; "
           "frame-ancestors 'none'")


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


class LiveServer:
    """Serves `page` (HTML) and the LiveState `state` on 127.0.0.1:`port` (0: a free port),
    from a daemon thread, until :meth:`close`. Binding a port in use raises OSError."""

    def __init__(self, state: LiveState, page: str, port: int = 0) -> None:
        self.state = state
        self.page = page.encode("utf-8")
        self.token = secrets.token_urlsafe(16)
        self._httpd = _Server(("127.0.0.1", port), _Handler)
        self._httpd.live = self
        self.port: int = self._httpd.server_address[1]
        self._thread = threading.Thread(target=self._httpd.serve_forever,
                                        name="corvel-sim live page", daemon=True)
        self._thread.start()

    @property
    def url(self) -> str:
        """The page's address, token included."""
        return f"http://127.0.0.1:{self.port}/{self.token}/"

    def close(self) -> None:
        """Stops serving and closes the port; open event streams end."""
        self._httpd.shutdown()
        self._httpd.server_close()
        self._thread.join()


class _Server(ThreadingHTTPServer):
    daemon_threads = True
    live: LiveServer


class _Handler(BaseHTTPRequestHandler):
    server: _Server
    server_version = "corvel-sim"
    sys_version = ""

    def log_message(self, format: str, *args: Any) -> None:
        pass  # the command's own output is the program's; requests are not news

    def _route(self) -> str | None:
        """What the request asks for below the token ("", "events", "command"), or None when
        it was refused."""
        live = self.server.live
        why = refusal(self.client_address[0], self.headers.get("Host"), self.path,
                      self.headers.get("Origin"), self.command, live.port, live.token)
        if why is not None:
            self._answer(403, why + "\n")
            return None
        return self.path.split("?", 1)[0][len(live.token) + 2:]

    def _answer(self, code: int, text: str, kind: str = "text/plain; charset=utf-8") -> None:
        body = text.encode("utf-8")
        self.send_response(code)
        self.send_header("Content-Type", kind)
        self.send_header("Content-Length", str(len(body)))
        self.send_header("Cache-Control", "no-store")
        self.end_headers()
        self.wfile.write(body)

    def do_GET(self) -> None:
        route = self._route()
        if route == "":
            live = self.server.live
            self.send_response(200)
            self.send_header("Content-Type", "text/html; charset=utf-8")
            self.send_header("Content-Length", str(len(live.page)))
            self.send_header("Cache-Control", "no-store")
            self.send_header("Content-Security-Policy", _POLICY)
            self.send_header("Referrer-Policy", "no-referrer")
            self.send_header("X-Content-Type-Options", "nosniff")
            self.end_headers()
            self.wfile.write(live.page)
        elif route == "events":
            self._stream()
        elif route is not None:
            self._answer(404, "no such page\n")

    def do_POST(self) -> None:
        route = self._route()
        if route is None:
            return
        if route != "command":
            self._answer(404, "no such page\n")
            return
        try:
            length = int(self.headers.get("Content-Length", ""))
        except ValueError:
            length = -1
        if not 0 < length <= _LONGEST_COMMAND:
            self._answer(400, f"a command is a JSON object of at most {_LONGEST_COMMAND} bytes\n")
            return
        try:
            self.server.live.state.command(json.loads(self.rfile.read(length)))
        except (ValueError, UnicodeDecodeError) as error:
            # json.JSONDecodeError and CommandError are ValueErrors.
            message = str(error) if isinstance(error, CommandError) else "not JSON"
            self._answer(400, message + "\n")
            return
        self.send_response(204)
        self.send_header("Cache-Control", "no-store")
        self.end_headers()

    def _stream(self) -> None:
        """The snapshots as Server-Sent Events, each with the path's new points, until the
        page goes away or the run has ended."""
        state = self.server.live.state
        self.send_response(200)
        self.send_header("Content-Type", "text/event-stream")
        self.send_header("Cache-Control", "no-store")
        self.end_headers()
        stream = state.stream_opened()
        sent = 0
        try:
            while True:
                found = state.next_snapshot(stream, KEEPALIVE_SECONDS, sent)
                if found is None:
                    self.wfile.write(b": still here\n\n")
                    self.wfile.flush()
                    continue
                snapshot, path, last = found
                snapshot["path"] = path
                sent += len(path)
                self.wfile.write(b"data: " + json.dumps(snapshot).encode() + b"\n\n")
                self.wfile.flush()
                if last:
                    return
        except OSError:
            pass  # the page went away
        finally:
            state.stream_closed(stream, GRACE_SECONDS)
