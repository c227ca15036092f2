#!/usr/bin/env python3
"""Redfish test shelf: a small HTTPS Redfish service on loopback for tests, demo and soak runs.

It serves a session login and the ten resources the daemon reads, with documents written for
this project (tests/shelf/documents.py), and a plain-HTTP control port on which tests switch
faults at run time and read counters.

Start:  test_shelf.py [--port N | --port-containing DIGITS] [--control-port N] [--user U]
                      [--password P] [--exit-with-parent]
Port 0 (the default) picks free loopback ports. For a demo with a daemon built against a
fixed base URL, start it with fixed ports, e.g.
  tests/shelf/test_shelf.py --port 8443 --control-port 8444 &
and build the daemon with KORVAN_BASE_URL=https://127.0.0.1:8443 and
KORVAN_TLS_TRUST_FILE=<source>/tests/shelf/certs/server.pem; tests/shelf/shelfctl.py
switches faults from the shell.
When both ports listen, one JSON line goes to stdout:
  {"port": 41234, "controlPort": 41235, "trustFile": "/abs/tests/shelf/certs/server.pem",
   "untrustedTrustFile": "...", "pid": 1234}
Nothing else is ever written to stdout. SIGTERM/SIGINT end the process at once.

Control port (HTTP/1.0, JSON): POST /control {settings}, GET /stats, POST /reset,
GET /settings, GET /documents (the unmodified documents as objects, by path).
See CONTROL_KEYS below and the usage note in tests/support/shelf/TestShelf.hpp.

Python standard library only.
"""

import argparse
import json
import os
import random
import secrets
import select
import signal
import socket
import ssl
import sys
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

sys.dont_write_bytecode = True  # keep the source tree clean
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import documents  # noqa: E402  (sibling module)

HERE = os.path.dirname(os.path.abspath(__file__))
CERTS = os.path.join(HERE, "certs")
REDFISH_ROOT = "/redfish/v1/"
SESSIONS = "/redfish/v1/SessionService/Sessions"
IDLE_TIMEOUT_S = 120.0  # an idle keep-alive connection is closed after this
HANDSHAKE_TIMEOUT_S = 20.0
MAX_LOG_ENTRIES = 1000  # loginBodies and requestLog keep the latest entries only
MAX_REQUEST_BODY = 1 << 20

# Keys accepted by POST /control, with their default (= "off") values.
CONTROL_KEYS = {
    "refuse": False,  # close the HTTPS listener: connects are refused, open ones dropped
    "hang": False,  # accept and read requests, never answer (until switched off)
    "delayMs": 0,  # delay every answer by this many milliseconds
    "pathDelayMs": {},  # {path: ms} delay for single paths (added to delayMs)
    "status": {},  # {path: code} answer that path with this code and a small body
    "statusBody": {},  # {path: text} the body of a "status" answer instead of the error document
    "extraHeaders": {},  # {path: {"count": n, "bytes": b}} n more headers of about b bytes each
    "drop": {},  # {path: true} close the connection instead of answering that path
    "loginStatus": 0,  # code for logins (0 = normal: 201 or 401 by the credentials)
    "sessionLimit": 0,  # live sessions at most (0 = no limit); a login beyond answers 503
    "loginNoToken": False,  # 201 without an X-Auth-Token header
    "emptyToken": False,  # 201 with an empty X-Auth-Token value
    "token": None,  # 201 with this X-Auth-Token value (a valid session); null: a random one
    "sessionUri": None,  # Location and "@odata.id" of a new session (null: where it is kept)
    "body": {},  # {path: text} replace a document body (200, token still required)
    "latin1Bodies": False,  # "body" and "statusBody" texts go out one byte per character
    "patch": {},  # {path: object} JSON merge patch (RFC 7386) applied to a document
    "oversized": {},  # {path: bytes} answer 200 with a body of that many bytes
    "noAuth": False,  # reads succeed without a valid token
    "untrustedCert": False,  # new connections get the untrusted certificate
    "wrongHostCert": False,  # new connections get the certificate for DNS shelf.invalid
    "notYetValidCert": False,  # new connections get a certificate valid from 2125 on
}
# One-shot actions accepted by POST /control (not kept as settings).
ACTIONS = ("expireTokens",)


def normalize_path(path):
    """Key under which a resource or a per-path fault is kept: absolute, no query, no
    trailing slash. A path without a leading slash is taken relative to /redfish/v1/."""
    path = path.split("?", 1)[0].split("#", 1)[0]
    if not path.startswith("/"):
        path = REDFISH_ROOT + path
    if len(path) > 1 and path.endswith("/"):
        path = path[:-1]
    return path


def merge_patch(target, patch):
    """JSON merge patch (RFC 7386): objects merge, null deletes, anything else replaces."""
    if not isinstance(patch, dict):
        return patch
    if not isinstance(target, dict):
        target = {}
    for key, value in patch.items():
        if value is None:
            target.pop(key, None)
        else:
            target[key] = merge_patch(target.get(key), value)
    return target


def bind_listener(port, containing=""):
    """Listening TCP socket on 127.0.0.1. Port 0 picks a free port, one whose number holds the
    digits `containing` if given. The socket is always bound to an explicit port number, so
    that the kernel keeps the binding when the listener is shut down for a "refuse" phase."""
    if port:
        # A fixed port may still be held for a moment by a shelf that is just ending.
        deadline = time.monotonic() + 5
        while True:
            try:
                return _listen_on(port)
            except OSError:
                if time.monotonic() > deadline:
                    raise
                time.sleep(0.1)
    if containing:
        candidates = [p for p in range(1024, 65536) if containing in str(p)]
        random.shuffle(candidates)
        for candidate in candidates:
            try:
                return _listen_on(candidate)
            except OSError:
                continue
        raise RuntimeError("no free loopback port holding %s found" % containing)
    # Probe for a free number first: a socket bound to port 0 would give its port back when
    # the listener is shut down.
    for _ in range(200):
        probe = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        try:
            probe.bind(("127.0.0.1", 0))
            candidate = probe.getsockname()[1]
        finally:
            probe.close()
        try:
            return _listen_on(candidate)
        except OSError:
            continue
    raise RuntimeError("no free loopback port found")


def _listen_on(port):
    sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    try:
        sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        sock.bind(("127.0.0.1", port))
        sock.listen(128)
    except OSError:
        sock.close()
        raise
    sock.set_inheritable(False)
    return sock


def make_context(name):
    ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    ctx.minimum_version = ssl.TLSVersion.TLSv1_2
    ctx.load_cert_chain(os.path.join(CERTS, name + ".pem"), os.path.join(CERTS, name + ".key"))
    return ctx


class HangRelease(Exception):
    """Raised inside a handler when the shelf shuts the connection during a hang."""


class ShelfState:
    """Settings, tokens and counters; one lock guards all of it."""

    def __init__(self, user, password):
        self.user = user
        self.password = password
        self.lock = threading.Condition()
        self.settings = json.loads(json.dumps(CONTROL_KEYS))
        self.tokens = {}  # token -> session id
        self.session_counter = 0
        self.reset_counters()

    def reset_counters(self):
        self.logins = 0
        self.login_bodies = []
        self.requests = {}
        self.last_headers = {}
        self.request_log = []
        self.connections = 0
        self.handshake_failures = 0
        self.tokens_issued = 0
        self.responses = {}

    def apply(self, changes):
        """Merges one control object into the settings, all or nothing. Dict-valued keys
        merge per path; a path mapped to null removes it, the key itself mapped to null
        clears the dict."""
        if not isinstance(changes, dict):
            raise ValueError("control body must be a JSON object")
        for key in changes:
            if key not in CONTROL_KEYS and key not in ACTIONS:
                raise ValueError("unknown control key: %s" % key)
        with self.lock:
            settings = json.loads(json.dumps(self.settings))
            for key, value in changes.items():
                if key in ACTIONS:
                    continue
                default = CONTROL_KEYS[key]
                if isinstance(default, dict):
                    if value is None:
                        settings[key] = {}
                        continue
                    if not isinstance(value, dict):
                        raise ValueError("%s needs an object {path: value}" % key)
                    for path, item in value.items():
                        norm = normalize_path(path)
                        if item is None or (key == "drop" and not item):
                            settings[key].pop(norm, None)
                        elif key == "body":
                            text = item if isinstance(item, str) else json.dumps(item)
                            settings[key][norm] = text
                        elif key == "patch":
                            if not isinstance(item, dict):
                                raise ValueError("patch needs an object per path")
                            settings[key][norm] = item
                        elif key == "drop":
                            settings[key][norm] = True
                        elif key == "statusBody":
                            settings[key][norm] = str(item)
                        elif key == "extraHeaders":
                            if not isinstance(item, dict):
                                raise ValueError("extraHeaders needs {count, bytes} per path")
                            settings[key][norm] = {
                                "count": int(item.get("count", 0)),
                                "bytes": int(item.get("bytes", 0)),
                            }
                        else:
                            settings[key][norm] = int(item)
                elif key in ("token", "sessionUri"):
                    settings[key] = None if value is None else str(value)
                elif isinstance(default, bool):
                    settings[key] = bool(value)
                else:
                    settings[key] = int(value or 0)
            self.settings = settings
            if changes.get("expireTokens"):
                self.tokens.clear()
            self.lock.notify_all()
            return json.loads(json.dumps(self.settings))

    def clear(self):
        with self.lock:
            self.settings = json.loads(json.dumps(CONTROL_KEYS))
            self.tokens.clear()
            self.reset_counters()
            self.lock.notify_all()

    def snapshot(self):
        with self.lock:
            return {
                "logins": self.logins,
                "loginBodies": list(self.login_bodies),
                "requests": dict(self.requests),
                "lastHeaders": {k: dict(v) for k, v in self.last_headers.items()},
                "requestLog": list(self.request_log),
                "connections": self.connections,
                "openConnections": len(SHELF.open_connections) if SHELF else 0,
                "handshakeFailures": self.handshake_failures,
                "tokens": self.tokens_issued,
                "activeTokens": len(self.tokens),
                "responses": dict(self.responses),
                "refused": self.settings["refuse"],
            }


class RedfishHandler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    server_version = "KorvanTestShelf/1.0"
    timeout = IDLE_TIMEOUT_S
    # Headers and body leave in separate writes; without this, delayed ACKs add ~40 ms.
    disable_nagle_algorithm = True

    def version_string(self):
        return self.server_version

    def log_message(self, format, *args):  # noqa: A002  (quiet: stderr is a small file)
        pass

    served = False  # set once a request of this connection was read

    def handle(self):
        try:
            super().handle()
        except (OSError, HangRelease, ValueError):
            pass  # ssl.SSLError included
        except Exception as exc:  # never let a handler thread die noisily
            sys.stderr.write("handler error: %r\n" % (exc,))
        # A client that rejects the certificate does so after the server finished its side
        # of the handshake (TLS 1.3 alert, or curl's own host name check and a plain close):
        # a connection that ends before its first request counts as a failed handshake.
        if not self.served and not SHELF.connection_closed(self.connection):
            with STATE.lock:
                STATE.handshake_failures += 1

    # -- plumbing -----------------------------------------------------------------------
    def _read_body(self):
        if "chunked" in self.headers.get("Transfer-Encoding", "").lower():
            data = b""
            while True:
                line = self.rfile.readline(65537)
                size = int(line.split(b";", 1)[0].strip() or b"0", 16)
                if size == 0:
                    while self.rfile.readline(65537) not in (b"\r\n", b"\n", b""):
                        pass
                    return data
                data += self.rfile.read(size)
                self.rfile.readline(65537)
                if len(data) > MAX_REQUEST_BODY:
                    raise ValueError("request body too large")
        length = int(self.headers.get("Content-Length") or 0)
        if length < 0 or length > MAX_REQUEST_BODY:
            raise ValueError("bad Content-Length")
        return self.rfile.read(length) if length else b""

    def _record(self, body=None):
        self.served = True
        state = STATE
        headers = {}
        for name, value in self.headers.items():
            headers[name] = headers[name] + ", " + value if name in headers else value
        with state.lock:
            state.requests[self.path] = state.requests.get(self.path, 0) + 1
            state.last_headers[self.path] = headers
            state.request_log.append({"method": self.command, "path": self.path})
            del state.request_log[:-MAX_LOG_ENTRIES]
            if body is not None:
                state.logins += 1
                state.login_bodies.append(body.decode("utf-8", "replace"))
                del state.login_bodies[:-MAX_LOG_ENTRIES]
            return json.loads(json.dumps(state.settings))

    def _wait_out_faults(self, settings, norm):
        """Applies hang and delays; returns the settings valid when the answer is due."""
        state = STATE
        with state.lock:
            while state.settings["hang"]:
                if SHELF.connection_closed(self.connection):
                    raise HangRelease()
                state.lock.wait(0.5)
            settings = json.loads(json.dumps(state.settings))
        delay = settings["delayMs"] + settings["pathDelayMs"].get(norm, 0)
        if delay > 0:
            deadline = time.monotonic() + delay / 1000.0
            while True:
                left = deadline - time.monotonic()
                if left <= 0:
                    break
                if SHELF.connection_closed(self.connection):
                    raise HangRelease()
                time.sleep(min(left, 0.25))
        if settings["drop"].get(norm):
            self.close_connection = True
            raise HangRelease()
        return settings

    def _send(self, code, body=b"", headers=(), content_type="application/json"):
        if isinstance(body, str):
            body = body.encode("utf-8")
        self.send_response(code)
        extra = self._settings_now()["extraHeaders"].get(normalize_path(self.path))
        if extra:
            filler = "x" * max(0, extra["bytes"] - 20)
            for number in range(extra["count"]):
                self.send_header("X-Filler-%05d" % number, filler)
        if body or code not in (204, 304):
            self.send_header("Content-Type", content_type)
        for name, value in headers:
            self.send_header(name, value)
        self.send_header("Content-Length", str(len(body)))
        self.send_header("OData-Version", "4.0")
        self.end_headers()
        view = memoryview(body)
        for start in range(0, len(view), 1 << 16):
            self.wfile.write(view[start : start + (1 << 16)])
        self.wfile.flush()
        with STATE.lock:
            STATE.responses[str(code)] = STATE.responses.get(str(code), 0) + 1

    def _settings_now(self):
        with STATE.lock:
            return STATE.settings

    def _send_error_doc(self, code, message):
        self._send(code, documents.error_body(code, message))

    @staticmethod
    def _chosen_body(settings, text):
        """A body set by control: UTF-8, or with latin1Bodies any bytes (U+0000-U+00FF)."""
        return text.encode("latin-1") if settings["latin1Bodies"] else text

    def _send_status(self, settings, norm):
        code = settings["status"][norm]
        if norm in settings["statusBody"]:
            return self._send(code, self._chosen_body(settings, settings["statusBody"][norm]))
        self._send_error_doc(code, "Status set by the test shelf control.")

    def _send_oversized(self, size):
        self.send_response(200)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(size))
        self.end_headers()
        chunk = b" " * (1 << 16)
        left = size
        while left > 0:
            part = chunk[: min(left, len(chunk))]
            self.wfile.write(part)
            left -= len(part)
        self.wfile.flush()
        with STATE.lock:
            STATE.responses["200"] = STATE.responses.get("200", 0) + 1

    # -- methods ------------------------------------------------------------------------
    def do_POST(self):
        body = self._read_body()
        norm = normalize_path(self.path)
        is_login = norm == normalize_path(SESSIONS)
        settings = self._record(body if is_login else None)
        settings = self._wait_out_faults(settings, norm)
        if norm in settings["status"]:
            return self._send_status(settings, norm)
        if not is_login:
            code = 405 if norm in documents.DOCUMENTS else 404
            return self._send_error_doc(code, "No such action.")
        self._login(body, settings)

    def _login(self, body, settings):
        try:
            creds = json.loads(body.decode("utf-8"))
            ok = (
                isinstance(creds, dict)
                and creds.get("UserName") == STATE.user
                and creds.get("Password") == STATE.password
            )
        except (ValueError, UnicodeDecodeError):
            return self._send_error_doc(400, "The request body is not valid JSON.")
        code = settings["loginStatus"] or (201 if ok else 401)
        with STATE.lock:
            full = 0 < settings["sessionLimit"] <= len(set(STATE.tokens.values()))
        if full and 200 <= code < 300:
            return self._send_error_doc(503, "The session limit is reached.")
        if not 200 <= code < 300:
            return self._send_error_doc(code, "Login refused.")
        headers = []
        with STATE.lock:
            STATE.session_counter += 1
            session_id = str(STATE.session_counter)
            if settings["emptyToken"]:
                token = ""
            elif settings["loginNoToken"]:
                token = None
            elif settings["token"] is not None:
                token = settings["token"]
                STATE.tokens[token] = session_id
                STATE.tokens_issued += 1
            else:
                token = secrets.token_hex(16)
                STATE.tokens[token] = session_id
                STATE.tokens_issued += 1
        if token is not None:
            headers.append(("X-Auth-Token", token))
        location = SESSIONS + "/" + session_id
        body = json.loads(documents.session_body(session_id, STATE.user))
        if settings["sessionUri"] is not None:
            location = body["@odata.id"] = settings["sessionUri"]
        headers.append(("Location", location))
        self._send(code, json.dumps(body), headers)

    def do_GET(self):
        self._read_body()
        norm = normalize_path(self.path)
        settings = self._record()
        settings = self._wait_out_faults(settings, norm)
        if norm in settings["status"]:
            return self._send_status(settings, norm)
        known = norm in documents.DOCUMENTS
        if not known and norm not in settings["body"] and norm not in settings["oversized"]:
            return self._send_error_doc(404, "The resource %s was not found." % self.path)
        if not settings["noAuth"]:
            token = self.headers.get("X-Auth-Token")
            with STATE.lock:
                valid = token is not None and token in STATE.tokens
            if not valid:
                return self._send_error_doc(401, "A valid session is required.")
        if norm in settings["oversized"]:
            return self._send_oversized(settings["oversized"][norm])
        if norm in settings["body"]:
            return self._send(200, self._chosen_body(settings, settings["body"][norm]))
        if known and norm in settings["patch"]:
            doc = merge_patch(json.loads(documents.DOCUMENTS[norm]), settings["patch"][norm])
            return self._send(200, json.dumps(doc, separators=(",", ":")))
        self._send(200, documents.DOCUMENTS[norm])

    def do_DELETE(self):
        self._read_body()
        norm = normalize_path(self.path)
        settings = self._wait_out_faults(self._record(), norm)
        if norm.startswith(SESSIONS + "/"):
            session_id = norm.rsplit("/", 1)[1]
            with STATE.lock:
                for token in [t for t, s in STATE.tokens.items() if s == session_id]:
                    del STATE.tokens[token]
            return self._send(204)
        del settings
        self._send_error_doc(405, "Method not allowed.")

    def do_PUT(self):
        self._read_body()
        self._wait_out_faults(self._record(), normalize_path(self.path))
        self._send_error_doc(405, "Method not allowed.")

    do_PATCH = do_PUT


class HttpsShelf:
    """Accept loop of the HTTPS side with the refuse and certificate switches."""

    def __init__(self, port, containing=""):
        self.listener = bind_listener(port, containing)
        self.port = self.listener.getsockname()[1]
        self.contexts = {
            n: make_context(n) for n in ("server", "untrusted", "wronghost", "notyetvalid")
        }
        self.open_connections = set()
        self.closed = set()
        self.guard = threading.Lock()
        self.refused = False
        self.wake = threading.Event()
        threading.Thread(target=self._accept_loop, name="accept", daemon=True).start()

    def connection_closed(self, conn):
        with self.guard:
            return conn in self.closed

    def set_refused(self, refused):
        with self.guard:
            if refused == self.refused:
                return
            self.refused = refused
            if refused:
                try:
                    self.listener.shutdown(socket.SHUT_RDWR)
                except OSError:
                    pass
                for conn in list(self.open_connections):
                    self._kill(conn)
            else:
                self._relisten()
        self.wake.set()

    def _relisten(self):
        try:
            self.listener.listen(128)
            return
        except OSError:
            pass
        old, self.listener = self.listener, None
        old.close()
        deadline = time.monotonic() + 10
        while True:
            try:
                self.listener = _listen_on(self.port)
                return
            except OSError:
                if time.monotonic() > deadline:
                    raise
                time.sleep(0.05)

    def _kill(self, conn):
        self.closed.add(conn)
        try:
            conn.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass

    def _accept_loop(self):
        while True:
            with self.guard:
                refused, listener = self.refused, self.listener
            if refused or listener is None:
                self.wake.wait(0.5)
                self.wake.clear()
                continue
            try:
                ready, _, _ = select.select([listener], [], [], 0.5)
                if not ready:
                    continue
                conn, addr = listener.accept()
            except (OSError, ValueError):
                time.sleep(0.01)
                continue
            conn.set_inheritable(False)
            with self.guard:
                if self.refused:
                    conn.close()
                    continue
                self.open_connections.add(conn)
            with STATE.lock:
                STATE.connections += 1
                settings = STATE.settings
                name = (
                    "untrusted"
                    if settings["untrustedCert"]
                    else (
                        "wronghost"
                        if settings["wrongHostCert"]
                        else "notyetvalid" if settings["notYetValidCert"] else "server"
                    )
                )
            threading.Thread(
                target=self._serve, args=(conn, addr, name), name="conn", daemon=True
            ).start()

    def _serve(self, conn, addr, cert_name):
        tls = None
        try:
            conn.settimeout(HANDSHAKE_TIMEOUT_S)
            try:
                tls = self.contexts[cert_name].wrap_socket(
                    conn, server_side=True, do_handshake_on_connect=False
                )
                with self.guard:
                    # The TLS socket now owns the descriptor; a refuse that came in between
                    # applies to it as well.
                    self.open_connections.discard(conn)
                    self.open_connections.add(tls)
                    if conn in self.closed:
                        self._kill(tls)
                tls.do_handshake()
            except (OSError, ssl.SSLError, ValueError):
                with STATE.lock:
                    STATE.handshake_failures += 1
                return
            tls.settimeout(IDLE_TIMEOUT_S)
            RedfishHandler(tls, addr, self)
        except Exception as exc:
            sys.stderr.write("connection error: %r\n" % (exc,))
        finally:
            sock = tls if tls is not None else conn
            with self.guard:
                self.open_connections.discard(conn)
                self.open_connections.discard(sock)
                self.closed.discard(conn)
                self.closed.discard(sock)
            for s in (sock, conn):
                try:
                    s.close()
                except OSError:
                    pass


class ControlHandler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.0"
    server_version = "KorvanShelfControl/1.0"
    timeout = 30

    def version_string(self):
        return self.server_version

    def log_message(self, format, *args):  # noqa: A002
        pass

    def _reply(self, code, obj):
        data = json.dumps(obj).encode("utf-8")
        self.send_response(code)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)

    def do_GET(self):
        try:
            if self.path == "/stats":
                return self._reply(200, STATE.snapshot())
            if self.path == "/settings":
                with STATE.lock:
                    settings = json.loads(json.dumps(STATE.settings))
                return self._reply(200, settings)
            if self.path == "/documents":
                return self._reply(200, documents.OBJECTS)
            self._reply(404, {"error": "unknown control path"})
        except Exception as exc:
            self._safe_error(exc)

    def do_POST(self):
        try:
            length = int(self.headers.get("Content-Length") or 0)
            raw = self.rfile.read(length) if length > 0 else b""
            if self.path == "/control":
                changes = json.loads(raw.decode("utf-8") or "{}")
                with CONTROL_LOCK:  # settings and listener change together
                    settings = STATE.apply(changes)
                    SHELF.set_refused(settings["refuse"])
                return self._reply(200, settings)
            if self.path == "/reset":
                with CONTROL_LOCK:
                    STATE.clear()
                    SHELF.set_refused(False)
                return self._reply(200, {})
            self._reply(404, {"error": "unknown control path"})
        except (ValueError, TypeError) as exc:
            self._reply(400, {"error": str(exc)})
        except Exception as exc:
            self._safe_error(exc)

    def _safe_error(self, exc):
        try:
            self._reply(500, {"error": repr(exc)})
        except OSError:
            pass


class ControlServer(ThreadingHTTPServer):
    daemon_threads = True
    allow_reuse_address = True


STATE = None
SHELF = None
CONTROL_LOCK = threading.Lock()


def watch_parent(parent):
    while True:
        time.sleep(0.5)
        if os.getppid() != parent:
            os._exit(0)


def main():
    global STATE, SHELF
    parser = argparse.ArgumentParser(description="Redfish HTTPS test shelf")
    parser.add_argument("--port", type=int, default=0)
    parser.add_argument(
        "--port-containing", default="", help="with port 0: a free port whose number holds these digits"
    )
    parser.add_argument("--control-port", type=int, default=0)
    parser.add_argument("--user", default="tarvos")
    parser.add_argument("--password", default="KEV-T4P_3871")
    parser.add_argument(
        "--exit-with-parent", action="store_true", help="end when the parent process ends"
    )
    args = parser.parse_args()

    for signum in (signal.SIGTERM, signal.SIGINT):
        signal.signal(signum, lambda *_: os._exit(0))
    signal.signal(signal.SIGPIPE, signal.SIG_IGN)
    if args.exit_with_parent:
        threading.Thread(target=watch_parent, args=(os.getppid(),), daemon=True).start()

    STATE = ShelfState(args.user, args.password)
    SHELF = HttpsShelf(args.port, args.port_containing)
    control = ControlServer(("127.0.0.1", args.control_port), ControlHandler)
    control.socket.set_inheritable(False)
    threading.Thread(target=control.serve_forever, name="control", daemon=True).start()

    ready = {
        "port": SHELF.port,
        "controlPort": control.server_address[1],
        "trustFile": os.path.join(CERTS, "server.pem"),
        "untrustedTrustFile": os.path.join(CERTS, "untrusted.pem"),
        "pid": os.getpid(),
    }
    sys.stdout.write(json.dumps(ready) + "\n")
    sys.stdout.flush()
    # Nothing more goes to stdout: the reader may be gone.
    devnull = os.open(os.devnull, os.O_WRONLY)
    os.dup2(devnull, 1)
    os.close(devnull)
    while True:
        signal.pause()


if __name__ == "__main__":
    main()
