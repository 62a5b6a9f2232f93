#!/usr/bin/python3
"""Build server for tests: serves a folder over HTTP on 127.0.0.1, with faults on purpose.

    build_server.py ROOT [--port 0] [--faults FILE.json] [--fault PATH=FAULT]...
                         [--idle-timeout 120] [--log REQUESTS.jsonl] [--tls CERT KEY]

The first line on standard output is "PORT <n>"; nothing else is printed there
or on standard error, so a test that never reads the pipes cannot block it.
The server ends by itself once no request has started or ended for
--idle-timeout seconds, and at SIGTERM or SIGINT.

A request path (query ignored) maps to ROOT/<path>; "..", folders and files
outside ROOT answer 404. A fault applies to one path (or an fnmatch pattern);
FAULT is one of:

    404 | status:CODE     that status and a short body
    short:N             Content-Length of the whole file, only N bytes sent, then close
    extra:N             the file followed by N bytes 0xA5; Content-Length counts them
    reset:N             N bytes of the body, then a TCP reset
    stall:N:SECONDS     N bytes, a pause, then the rest of the file
    stall:N:SECONDS:close   ... then close instead of sending the rest
    hold:N:NAME         N bytes, then nothing until ROOT/NAME exists, then the rest
                        (a test lets the download go on once it has seen it held)
    redirect:TARGET     302 to TARGET (a path on this server or a full address)

Append "@K" to apply the fault to the first K requests only (e.g. "short:10@1").
The --faults file holds {"PATH": "FAULT", ...} or {"PATH": {"fault": "stall",
"bytes": N, "seconds": S, "then": "close", "until": NAME, "target": "...", "code": N,
"times": K}};
it is read again when it changes, so a running server can be given new faults.
With --tls the server speaks only TLS, with that certificate and key (PEM files).
--fault flags win over the file. With --log, each request appends one JSON line
before its answer is sent: {"method", "path", "fault", "status", "sent"}, where
"sent" is the number of body bytes the server means to send.
"""

import argparse
import fnmatch
import http.server
import json
import os
import signal
import socket
import socketserver
import ssl
import struct
import sys
import threading
import time
import urllib.parse

CHUNK = 64 * 1024


def parse_fault(text):
    """A fault dict from the command-line form."""
    text = text.strip()
    times = None
    if "@" in text and text.rsplit("@", 1)[1].isdigit():
        text, t = text.rsplit("@", 1)
        times = int(t)
    kind, _, arg = text.partition(":")
    if kind.isdigit():
        fault = {"fault": "status", "code": int(kind)}
    elif kind == "status":
        fault = {"fault": "status", "code": int(arg)}
    elif kind in ("short", "extra", "reset"):
        fault = {"fault": kind, "bytes": int(arg)}
    elif kind == "stall":
        parts = arg.split(":")
        fault = {"fault": "stall", "bytes": int(parts[0]),
                 "seconds": float(parts[1]) if len(parts) > 1 else 5.0}
        if len(parts) > 2:
            fault["then"] = parts[2]
    elif kind == "hold":
        count, _, name = arg.partition(":")
        fault = {"fault": "stall", "bytes": int(count), "until": name}
    elif kind == "redirect":
        fault = {"fault": "redirect", "target": arg}
    else:
        raise ValueError("unknown fault: %s" % text)
    if times is not None:
        fault["times"] = times
    return fault


def normalize(fault):
    if isinstance(fault, str):
        return parse_fault(fault)
    fault = dict(fault)
    if fault.get("fault", "").isdigit():
        fault = dict(fault, fault="status", code=int(fault["fault"]))
    return fault


class Faults:
    def __init__(self, file_path, flags):
        self.file_path = file_path
        self.flags = {path: parse_fault(text) for path, text in flags}
        self.from_file = {}
        self.mtime = None
        self.used = {}
        self.lock = threading.Lock()

    def _reload(self):
        if not self.file_path:
            return
        try:
            mtime = os.stat(self.file_path).st_mtime_ns
        except OSError:
            self.from_file, self.mtime = {}, None
            return
        if mtime == self.mtime:
            return
        try:
            with open(self.file_path, encoding="utf-8") as f:
                data = json.load(f)
            self.from_file = {k: normalize(v) for k, v in data.items()}
            self.mtime = mtime
        except (OSError, ValueError):
            pass  # half-written file: keep the previous faults, retry next request

    def take(self, path):
        """The fault for this request, counting it against "times"."""
        with self.lock:
            self._reload()
            table = dict(self.from_file)
            table.update(self.flags)
            key = path if path in table else next(
                (k for k in table if any(c in k for c in "*?[") and fnmatch.fnmatchcase(path, k)),
                None)
            if key is None:
                return None
            fault = table[key]
            times = fault.get("times")
            if times is not None:
                count = self.used.get(key, 0)
                if count >= int(times):
                    return None
                self.used[key] = count + 1
            return fault


class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True
    allow_reuse_address = True

    def __init__(self, address, root, faults, log_path, tls=None):
        super().__init__(address, Handler)
        self.root = os.path.realpath(root)
        self.faults = faults
        self.log_path = log_path
        self.log_lock = threading.Lock()
        self.last_activity = time.monotonic()
        self.tls = None
        if tls:
            self.tls = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
            self.tls.load_cert_chain(*tls)

    def finish_request(self, request, client_address):
        # The handshake runs in the request's own thread, so a client that
        # stalls or refuses the certificate holds up nobody else.
        if self.tls:
            request = self.tls.wrap_socket(request, server_side=True)
        super().finish_request(request, client_address)

    def handle_error(self, request, client_address):
        pass  # a client that hangs up or refuses our certificate: nothing to report

    def touch(self):
        self.last_activity = time.monotonic()

    def log_request_line(self, record):
        if not self.log_path:
            return
        with self.log_lock, open(self.log_path, "a", encoding="utf-8") as f:
            # Letters past ASCII as they are, so a test reads the path it asked for.
            f.write(json.dumps(record, ensure_ascii=False) + "\n")


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    server_version = "velmo-test-server"

    def log_message(self, *args):
        pass

    def do_HEAD(self):
        self.serve(head=True)

    def do_GET(self):
        self.serve(head=False)

    def file_for(self, path):
        parts = [p for p in path.split("/") if p]
        if any(p in (".", "..") for p in parts) or "\0" in path:
            return None
        full = os.path.realpath(os.path.join(self.server.root, *parts))
        if full != self.server.root and not full.startswith(self.server.root + os.sep):
            return None
        return full if os.path.isfile(full) else None

    def simple(self, code, body, extra_headers=()):
        data = body.encode()
        self.send_response(code)
        for k, v in extra_headers:
            self.send_header(k, v)
        self.send_header("Content-Type", "text/plain; charset=utf-8")
        self.send_header("Content-Length", str(len(data)))
        self.send_header("Connection", "close")
        self.end_headers()
        if self.command != "HEAD":
            self.wfile.write(data)
        return len(data)

    def serve(self, head):
        self.server.touch()
        self.close_connection = True
        path = urllib.parse.unquote(urllib.parse.urlsplit(self.path).path)
        fault = self.server.faults.take(path) or {}
        kind = fault.get("fault")
        record = {"method": self.command, "path": path, "fault": kind}
        # The request is logged before the answer goes out, so a client that has
        # its answer can rely on the log holding the request.
        try:
            if kind in ("status", "redirect"):
                code = int(fault.get("code", 404 if kind == "status" else 302))
                headers = [("Location", fault["target"])] if kind == "redirect" else []
                body = "moved\n" if kind == "redirect" else "%d\n" % code
                self.server.log_request_line(dict(record, status=code, sent=0 if head else len(body)))
                self.simple(code, body, headers)
                return
            full = self.file_for(path)
            if full is None:
                self.server.log_request_line(dict(record, status=404, sent=0 if head else 10))
                self.simple(404, "Not Found\n")
                return
            size = os.path.getsize(full)
            extra = int(fault.get("bytes", 0)) if kind == "extra" else 0
            cut = max(int(fault.get("bytes", 0)), 0) if kind in ("short", "reset", "stall") else None
            if head:
                planned = 0
            elif cut is None:
                planned = size + extra
            elif kind == "stall" and fault.get("then") != "close":
                planned = size
            else:
                planned = min(cut, size)
            self.server.log_request_line(dict(record, status=200, sent=planned))
            self.send_response(200)
            self.send_header("Content-Type", "application/octet-stream")
            self.send_header("Content-Length", str(size + extra))
            self.send_header("Connection", "close")
            self.end_headers()
            if head:
                return
            with open(full, "rb") as f:
                if cut is not None:
                    self.copy(f, cut)
                    self.wfile.flush()
                    if kind == "reset":
                        self.reset()
                        return
                    if kind == "short":
                        return
                    if fault.get("until"):
                        self.hold(os.path.join(self.server.root, fault["until"]))
                    else:
                        self.sleep(float(fault.get("seconds", 5.0)))
                    if fault.get("then") == "close":
                        return
                self.copy(f, None)
            if extra:
                self.wfile.write(b"\xa5" * extra)
        except (BrokenPipeError, ConnectionResetError):
            pass  # the client hung up; nothing more to send
        finally:
            self.server.touch()

    def copy(self, f, limit):
        sent = 0
        while limit is None or sent < limit:
            want = CHUNK if limit is None else min(CHUNK, limit - sent)
            block = f.read(want)
            if not block:
                break
            self.wfile.write(block)
            sent += len(block)
        return sent

    def sleep(self, seconds):
        end = time.monotonic() + seconds
        while time.monotonic() < end:
            time.sleep(min(0.1, end - time.monotonic()))
            self.server.touch()  # a stall is activity, not idleness

    def hold(self, flag):
        while not os.path.exists(flag):
            time.sleep(0.05)
            self.server.touch()

    def reset(self):
        self.connection.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
        self.connection.close()


def main(argv=None):
    ap = argparse.ArgumentParser(description="Build server for tests (127.0.0.1 only).")
    ap.add_argument("root")
    ap.add_argument("--port", type=int, default=0)
    ap.add_argument("--faults", help="JSON file of faults by path")
    ap.add_argument("--fault", action="append", default=[], metavar="PATH=FAULT")
    ap.add_argument("--idle-timeout", type=float, default=120.0)
    ap.add_argument("--log", help="append one JSON line per request")
    ap.add_argument("--tls", nargs=2, metavar=("CERT", "KEY"), help="speak TLS with this certificate")
    a = ap.parse_args(argv)

    flags = []
    for item in a.fault:
        path, sep, text = item.partition("=")
        if not sep:
            ap.error("--fault needs PATH=FAULT: %s" % item)
        try:
            parse_fault(text)
        except ValueError as e:
            ap.error(str(e))
        flags.append((path, text))
    if not os.path.isdir(a.root):
        ap.error("not a folder: %s" % a.root)

    server = Server(("127.0.0.1", a.port), a.root, Faults(a.faults, flags), a.log, a.tls)
    stop = threading.Event()

    def request_stop(*_):
        stop.set()

    signal.signal(signal.SIGTERM, request_stop)
    signal.signal(signal.SIGINT, request_stop)

    def watchdog():
        while not stop.wait(0.2):
            if time.monotonic() - server.last_activity > a.idle_timeout:
                stop.set()
        server.shutdown()

    threading.Thread(target=watchdog, daemon=True).start()
    sys.stdout.write("PORT %d\n" % server.server_address[1])
    sys.stdout.flush()
    server.serve_forever(poll_interval=0.2)
    server.server_close()
    return 0


if __name__ == "__main__":
    sys.exit(main())
