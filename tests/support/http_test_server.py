#!/usr/bin/env python3
"""HTTP peer for the tests: plain HTTP and HTTPS on 127.0.0.1, free ports.

Start:   python3 http_test_server.py
         Prints one line once both ports listen, then serves until killed:
         READY http=<port> https=<port> cert=<path of the self-signed PEM certificate>
         The certificate (CN and subjectAltName 127.0.0.1 and localhost) is made at start
         with the openssl command line tool, in a temporary folder removed at exit.
         The C++ side: tests/support/TestHTTPServer.h.

Every connection is kept alive (HTTP/1.1) unless a path below says otherwise. Query
parameters are plain name=value pairs (values percent-decoded); a repeated name counts
each time where noted.

Paths:
  /echo               200, text/plain: the request head exactly as received (request line,
                      header lines in order and spelling, blank line), then the body (a
                      chunked request body arrives de-chunked). Any method.
  /bytes?n=N          200 with N bytes of the pattern byte[i] = i % 251, Content-Length.
  /text?hex=H&charset=C  200 with the bytes written in hex by H, Content-Type text/plain with
                      "; charset=C" when C is given.
  /chunked?n=N&chunk=K  the same pattern sent chunked, K bytes a chunk (default 1000).
  /gzip?n=N           the pattern gzip-compressed, Content-Encoding: gzip, Content-Length;
                      &members=K repeats the gzip member K times; &zeros=Z sends Z zero bytes instead.
  /status?code=C&header=Name:Value  answer C with the given fields (repeatable) and the body
                      "status C" (none for 204 and 304).
  /basic-auth?user=U&pass=P&realm=R  200 "welcome U" when the request carries Basic U:P,
                      else 401 with WWW-Authenticate: Basic realm="R" (default "test").
  /digest-auth?user=U&pass=P&realm=R  Digest (MD5, qop auth): 200 "welcome U" when the
                      Authorization answers a nonce this server gave with the right response
                      for U:P, the request's method and its URI; else 401 with a new nonce.
  /ntlm-auth?user=U&pass=P&domain=D  NTLM in three legs on one connection: a request without
                      NTLM gets 401 "WWW-Authenticate: NTLM"; a negotiate message gets 401 with
                      a challenge; an authenticate message on the same connection whose version 2
                      response is right for user U, password P and domain D gets 200 "welcome D/U" (else 401 "NTLM").
                      An authenticate message on another connection fails.
  /negotiate          401 with WWW-Authenticate: Negotiate only.
  /auth-count         200 with the number of authenticated answers given so far (all schemes).
  /redirect?code=C&to=LOCATION  answer C with Location: LOCATION as given (relative or
                      absolute) and a short body.
  /cookie?set=VALUE   200 with one Set-Cookie: VALUE field per set (repeatable); the body
                      echoes the request's Cookie field ("" without one).
  /cached             200 with Last-Modified: Sun, 06 Nov 1994 08:49:37 GMT and
                      ETag: "v1"; 304 without a body when If-Modified-Since equals that date
                      or If-None-Match is "v1".
  /file?path=P        the bytes of the local file P with Last-Modified: its modification time
                      (whole seconds); 304 without a body when If-Modified-Since is not earlier
                      than that; 404 when there is no such file. Any method. With delay=S the
                      answer waits S seconds; with hold=K it is held as /held's is, until
                      /_release?key=K (at most 60 s, then 503). Content-Type: type=T, else
                      text/html for .html/.htm, else application/xml.
  /slow?n=N&delay=S&pieces=P  headers at once, then N pattern bytes in P pieces (default 4)
                      spread over S seconds (default 1.0).
  /trickle?n=N&every=S  Content-Length N, then one pattern byte every S seconds (default 0.1);
                      &head=S first waits S seconds before the status line.
  /endless?chunk=K    chunked, K pattern bytes a chunk (default 65536), without end: it stops
                      only when the client goes away. With gzip=1, Content-Encoding: gzip and
                      one gzip stream of zeros without end, K zero bytes a chunk once inflated.
  /stall?delay=S      reads the request, says nothing for S seconds (default 5), then closes.
  /held?key=K&n=N     reads the request and holds its answer (N pattern bytes, default 10;
                      with hex=H the bytes H gives, with path=P the bytes of the file P) until
                      /_release?key=K (at most 60 s, then 503).
  /drop               reads the request and closes the connection without answering.
  /drop-reused        answers like /echo on a connection's first request; on any later
                      request of the same connection closes without answering.
  /truncate?n=N       Content-Length N, sends N/2 pattern bytes, then closes.
  /truncate-chunked?n=N  chunked, sends N/2 pattern bytes in chunks, then closes without the
                      closing chunk.
  /close              200 "bye" with Connection: close, then closes.
  /keep-alive?timeout=T&max=M  200 "ok" with Keep-Alive: timeout=T, max=M.
  /http10?keep=1      answers with an HTTP/1.0 status line; with keep=1 it sends
                      Connection: keep-alive and keeps the connection, else closes it.
  /ajax/services/search/KIND?q=Q&start=S&avail=A  a web-search answer in JSON: page S/8 of
                      the results for Q (two a page; the first of each has "phoneNumbers"),
                      {"responseStatus": 200, "responseData": {"results": [...], "kind": KIND,
                      "query": {name: value, ...}}}; from page A on (default 3)
                      {"responseStatus": 400, "responseData": null}; Q "broken" gets 500.
  /maps/geo?q=Q&output=O&key=K  a geocoding answer in JSON: {"Status": {"code": 200},
                      "Placemark": [...]} with two places for any Q (the second with its
                      locality under a sub-administrative area, each "address" holding Q),
                      {"Status": {"code": 602}} for Q "nowhere"; "query" echoes the parameters.
  /form               reads a form body and answers 200 with JSON: {"contentType": the
                      request's Content-Type, "method", "fields": [[name, value], ...],
                      "files": [{"name", "filename", "contentType", "size", "base64"}, ...]}
                      in body order. URL-encoded bodies are split on "&" and "=" and
                      percent-decoded ("+" stays a plus); multipart bodies must follow the
                      boundary of the Content-Type exactly (opening line, CRLF separators,
                      closing line). Text is decoded with the Content-Type's charset (default
                      utf-8). A body that breaks these rules answers 400 with the reason.
                      The answer also holds "query": [[name, value], ...] of the request's URL.
                      With record=K the answer is also kept under the key K (the last one
                      wins) for /_recorded.
  /record?key=K       200 "recorded" to any method; keeps {"method", "query": [[name, value],
                      ...]} of the request under the key K for /_recorded (the last one wins).
  /_recorded?key=K    200 with the JSON answer last kept under K by /form or /record, else 404 (a
                      control request: not counted).

As a proxy: a request in absolute form ("GET http://any.host/echo HTTP/1.1") is served by
the path above as if sent directly, so pointing a client's HTTP proxy at this server shows
what went to the proxy. To the host "auth.proxy.test" the proxy answers 407 with
Proxy-Authenticate: Basic realm="proxy" unless the request carries Proxy-Authorization
Basic puser:ppass; the header "X-Proxy-Authorization" of the answer then repeats what came.
To the host "ntlm.proxy.test" the proxy asks for NTLM (407, Proxy-Authenticate) in three legs
on one connection, for user "ann", password "secret", domain "CORP".
CONNECT host:port answers 407 with Proxy-Authenticate: Basic realm="proxy" unless the request carries Proxy-Authorization; with it, it answers 200 and
relays bytes to host:port (127.0.0.1 only), e.g. to this server's own HTTPS port.

Control (never counted below):
  /_stats             200 "connections C requests R": C = connections that carried at least
                      one counted request, R = counted requests, since start or the last reset.
  /_log               200 with a JSON array of the counted requests since start or the last
                      reset, each "METHOD target" (the target as sent: path and query).
  /_reset             zeroes both counts and empties the log; 200 "ok".
  /_held?key=K        200 "held" while a /held (or held /file) request waits under K, else 404.
  /_release?key=K     lets the /held request under K answer (now, or as soon as it comes); 200 "ok".
"""

import base64
import email.utils
import hashlib
import hmac
import struct
import gzip
import zlib
import json
import os
import shutil
import socket
import ssl
import subprocess
import tempfile
import threading
import time
from http.server import ThreadingHTTPServer
from urllib.parse import parse_qs, parse_qsl, unquote, urlsplit

from test_server_base import PeerHandler, serve_until_input_closes

LAST_MODIFIED = "Sun, 06 Nov 1994 08:49:37 GMT"
NONCES = set()
NONCE_LOCK = threading.Lock()
AUTH_COUNT = [0]


def md4(data):
    """MD4 (the NTLM password hash); hashlib may lack it."""
    def rotl(x, n):
        return ((x << n) | (x >> (32 - n))) & 0xffffffff
    msg = bytearray(data)
    bits = len(data) * 8
    msg.append(0x80)
    while len(msg) % 64 != 56:
        msg.append(0)
    msg += struct.pack("<Q", bits)
    h = [0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476]
    for off in range(0, len(msg), 64):
        x = list(struct.unpack("<16I", bytes(msg[off:off + 64])))
        a, b, c, d = h
        for i in range(16):
            a, b, c, d = d, rotl((a + ((b & c) | (~b & d)) + x[i]) & 0xffffffff, [3, 7, 11, 19][i % 4]), b, c
        for i, k in enumerate([0, 4, 8, 12, 1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15]):
            a, b, c, d = d, rotl((a + ((b & c) | (b & d) | (c & d)) + x[k] + 0x5a827999) & 0xffffffff,
                                 [3, 5, 9, 13][i % 4]), b, c
        for i, k in enumerate([0, 8, 4, 12, 2, 10, 6, 14, 1, 9, 5, 13, 3, 11, 7, 15]):
            a, b, c, d = d, rotl((a + (b ^ c ^ d) + x[k] + 0x6ed9eba1) & 0xffffffff, [3, 9, 11, 15][i % 4]), b, c
        h = [(v + w) & 0xffffffff for v, w in zip(h, [a, b, c, d])]
    return struct.pack("<4I", *h)


def parse_auth_params(text):
    params = {}
    i = 0
    while i < len(text):
        while i < len(text) and text[i] in " ,":
            i += 1
        eq = text.find("=", i)
        if eq < 0:
            break
        name = text[i:eq].strip().lower()
        i = eq + 1
        if i < len(text) and text[i] == '"':
            end = i + 1
            value = ""
            while end < len(text) and text[end] != '"':
                if text[end] == "\\":
                    end += 1
                value += text[end]
                end += 1
            i = end + 1
        else:
            end = text.find(",", i)
            end = len(text) if end < 0 else end
            value = text[i:end].strip()
            i = end
        params[name] = value
    return params


def ntlm_field(msg, at):
    length, _, offset = struct.unpack("<HHI", msg[at:at + 8])
    return msg[offset:offset + length]
ETAG = '"v1"'


def pattern(n, start=0):
    return bytes((i % 251) for i in range(start, start + n))


def content_type_params(value):
    parts = [p.strip() for p in value.split(";")]
    params = {}
    for p in parts[1:]:
        name, _, v = p.partition("=")
        params[name.strip().lower()] = v.strip().strip('"')
    return parts[0].lower(), params


def parse_form(content_type, body):
    kind, params = content_type_params(content_type)
    charset = params.get("charset", "utf-8")
    result = {"contentType": content_type, "fields": [], "files": []}
    if kind == "application/x-www-form-urlencoded":
        text = body.decode("ascii")  # escaped bodies are plain ASCII
        if text:
            for pair in text.split("&"):
                if "=" not in pair:
                    raise ValueError("pair without '=': %r" % pair)
                name, _, value = pair.partition("=")
                result["fields"].append([unquote(name, encoding=charset, errors="strict"),
                                         unquote(value, encoding=charset, errors="strict")])
        return result
    if kind != "multipart/form-data":
        raise ValueError("not a form: %r" % content_type)
    boundary = params.get("boundary", "").encode("ascii")
    if not boundary:
        raise ValueError("no boundary")
    delim = b"--" + boundary
    closing = b"\r\n" + delim + b"--\r\n"
    if not body.startswith(delim + b"\r\n"):
        raise ValueError("body does not open with the boundary line")
    if not body.endswith(closing):
        raise ValueError("body does not end with the closing boundary line")
    inner = body[len(delim) + 2:len(body) - len(closing)]
    if len(body) < len(delim) + 2 + len(closing):
        raise ValueError("body too short")
    for part in (inner.split(b"\r\n" + delim + b"\r\n") if inner else []):
        head, sep, content = part.partition(b"\r\n\r\n")
        if not sep:
            raise ValueError("part without a blank line after its headers")
        fields = {}
        for line in head.split(b"\r\n"):
            name, colon, value = line.decode(charset).partition(":")
            if not colon:
                raise ValueError("bad part header line %r" % line)
            fields[name.strip().lower()] = value.strip()
        disposition, dparams = content_type_params(fields.get("content-disposition", ""))
        if disposition != "form-data" or "name" not in dparams:
            raise ValueError("part without form-data name")
        if "filename" in dparams:
            result["files"].append({"name": dparams["name"], "filename": dparams["filename"],
                                    "contentType": fields.get("content-type"), "size": len(content),
                                    "base64": base64.b64encode(content).decode("ascii")})
        else:
            result["fields"].append([dparams["name"], content.decode(charset)])
    return result


class Counts:
    def __init__(self):
        self.lock = threading.Lock()
        self.connections = 0
        self.requests = 0
        self.log = []  # "METHOD target" of each counted request, in arrival order


COUNTS = Counts()

# /held requests by key: (arrived, released) events.
HELD = {}
HELD_LOCK = threading.Lock()


def held_gate(key):
    with HELD_LOCK:
        return HELD.setdefault(key, (threading.Event(), threading.Event()))


def wait_until_released(key):
    """Says the request under `key` arrived and waits for the test to release it; False when it never did."""
    arrived, released = held_gate(key)
    arrived.set()
    answered = released.wait(60)
    with HELD_LOCK:
        HELD.pop(key, None)
    return answered


# /form answers kept by key for /_recorded.
RECORDED = {}
RECORDED_LOCK = threading.Lock()


class Handler(PeerHandler):
    server_version = "KXTestServer"

    def setup(self):
        super().setup()
        self.served = 0
        self.ntlm_challenge = None

    def send(self, code, body=b"", fields=(), reason=None):
        self.send_response_only(code, reason)
        self.send_header("Date", self.date_time_string())
        for name, value in fields:
            self.send_header(name, value)
        if code not in (204, 304) and not any(n.lower() == "content-length" for n, _ in fields):
            self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        if self.command != "HEAD" and code not in (204, 304):
            self.wfile.write(body)

    def count(self):
        with COUNTS.lock:
            if self.served == 0:
                COUNTS.connections += 1
            COUNTS.requests += 1
            COUNTS.log.append("%s %s" % (self.command, self.path))
        self.served += 1

    def drop(self):
        self.close_connection = True
        try:
            self.wfile.flush()
            self.connection.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass

    def tunnel(self):
        host, _, port = self.path.rpartition(":")
        if not self.headers.get("Proxy-Authorization"):
            return self.send(407, b"proxy authentication needed", [("Proxy-Authenticate", 'Basic realm="proxy"')])
        if host not in ("127.0.0.1", "localhost"):
            return self.send(403, b"only loopback")
        try:
            upstream = socket.create_connection(("127.0.0.1", int(port)), timeout=10)
        except OSError:
            return self.send(502, b"no upstream")
        self.wfile.write(b"HTTP/1.1 200 Connection established\r\n\r\n")
        self.wfile.flush()
        self.close_connection = True
        import select
        peers = {self.connection: upstream, upstream: self.connection}
        try:
            while True:
                ready, _, _ = select.select(list(peers), [], [], 10)
                if not ready:
                    break
                for r in ready:
                    data = r.recv(65536)
                    if not data:
                        return
                    peers[r].sendall(data)
        except OSError:
            pass
        finally:
            upstream.close()

    def digest(self, user, password, realm):
        def challenge():
            nonce = os.urandom(12).hex()
            with NONCE_LOCK:
                NONCES.add(nonce)
            return self.send(401, b"authentication needed", [
                ("WWW-Authenticate", 'Digest realm="%s", qop="auth", nonce="%s", opaque="kx", algorithm=MD5'
                 % (realm, nonce))])
        value = self.headers.get("Authorization", "")
        if not value.startswith("Digest "):
            return challenge()
        p = parse_auth_params(value[7:])
        with NONCE_LOCK:
            known = p.get("nonce") in NONCES
        if not known or p.get("username") != user or p.get("realm") != realm or p.get("uri") != self.path_only():
            return challenge()
        md5 = lambda t: hashlib.md5(t.encode()).hexdigest()
        ha1 = md5("%s:%s:%s" % (user, realm, password))
        ha2 = md5("%s:%s" % (self.command, p["uri"]))
        want = md5("%s:%s:%s:%s:%s:%s" % (ha1, p["nonce"], p.get("nc", ""), p.get("cnonce", ""), p.get("qop", ""), ha2))
        if p.get("response") != want or p.get("opaque") != "kx":
            return challenge()
        AUTH_COUNT[0] += 1
        return self.send(200, ("welcome %s" % user).encode())

    def path_only(self):
        parts = urlsplit(self.path)
        return parts.path + ("?" + parts.query if parts.query else "")

    def ntlm(self, user, password, domain, proxy=False):
        code, asked, answer = (407, "Proxy-Authenticate", "Proxy-Authorization") if proxy else \
            (401, "WWW-Authenticate", "Authorization")
        value = self.headers.get(answer, "")
        refuse = lambda: self.send(code, b"authentication needed", [(asked, "NTLM")])
        if not value.startswith("NTLM "):
            self.ntlm_challenge = None
            return refuse()
        msg = base64.b64decode(value[5:])
        if msg[:8] != b"NTLMSSP\0":
            return refuse()
        kind = struct.unpack("<I", msg[8:12])[0]
        if kind == 1:
            self.ntlm_challenge = os.urandom(8)
            target = "KX".encode("utf-16-le")
            info = struct.pack("<HH", 2, len(target)) + target + struct.pack("<HH", 0, 0)
            body = (b"NTLMSSP\0" + struct.pack("<I", 2) + struct.pack("<HHI", len(target), len(target), 48)
                    + struct.pack("<I", 0x00828205) + self.ntlm_challenge + b"\0" * 8
                    + struct.pack("<HHI", len(info), len(info), 48 + len(target)) + target + info)
            return self.send(code, b"authentication needed", [(asked, "NTLM " + base64.b64encode(body).decode())])
        challenge, self.ntlm_challenge = self.ntlm_challenge, None
        if kind != 3 or challenge is None:
            return refuse()
        nt = ntlm_field(msg, 20)
        got_domain = ntlm_field(msg, 28).decode("utf-16-le")
        got_user = ntlm_field(msg, 36).decode("utf-16-le")
        v2 = hmac.new(md4(password.encode("utf-16-le")), (got_user.upper() + got_domain).encode("utf-16-le"),
                      "md5").digest()
        proof = hmac.new(v2, challenge + nt[16:], "md5").digest()
        if len(nt) < 24 or proof != nt[:16] or got_user != user or got_domain != domain:
            return refuse()
        AUTH_COUNT[0] += 1
        return self.send(200, ("welcome %s/%s" % (got_domain, got_user)).encode())

    def dispatch(self):
        if self.command == "CONNECT":
            self.count()
            return self.tunnel()
        parts = urlsplit(self.path)
        path = parts.path
        q = parse_qs(parts.query, keep_blank_values=True)

        def arg(name, default=None):
            return q[name][0] if name in q else default

        body = self.read_body()
        if path == "/_stats":
            with COUNTS.lock:
                text = "connections %d requests %d" % (COUNTS.connections, COUNTS.requests)
            return self.send(200, text.encode(), [("Content-Type", "text/plain")])
        if path == "/_log":
            with COUNTS.lock:
                text = json.dumps(COUNTS.log)
            return self.send(200, text.encode(), [("Content-Type", "application/json")])
        if path == "/_recorded":
            with RECORDED_LOCK:
                kept = RECORDED.get(arg("key", ""))
            if kept is None:
                return self.send(404, b"nothing recorded", [("Content-Type", "text/plain")])
            return self.send(200, kept, [("Content-Type", "application/json")])
        if path == "/_held":
            arrived, released = held_gate(arg("key", ""))
            if arrived.is_set() and not released.is_set():
                return self.send(200, b"held", [("Content-Type", "text/plain")])
            return self.send(404, b"not held", [("Content-Type", "text/plain")])
        if path == "/_release":
            held_gate(arg("key", ""))[1].set()
            return self.send(200, b"ok", [("Content-Type", "text/plain")])
        if path == "/_reset":
            with COUNTS.lock:
                COUNTS.connections = 0
                COUNTS.requests = 0
                COUNTS.log = []
            return self.send(200, b"ok", [("Content-Type", "text/plain")])

        first_on_connection = self.served == 0
        self.count()

        if parts.netloc == "ntlm.proxy.test":
            return self.ntlm("ann", "secret", "CORP", proxy=True)
        if parts.netloc == "auth.proxy.test":
            expected = "Basic " + base64.b64encode(b"puser:ppass").decode()
            got = self.headers.get("Proxy-Authorization")
            if got != expected:
                return self.send(407, b"proxy authentication needed", [("Proxy-Authenticate", 'Basic realm="proxy"')])
            return self.send(200, ("proxied %s" % path).encode(), [("X-Proxy-Authorization", got)])

        if path == "/echo" or (path == "/drop-reused" and first_on_connection):
            head = self.raw_requestline + b"".join(
                ("%s: %s\r\n" % (k, v)).encode("latin-1") for k, v in self.headers.items()) + b"\r\n"
            return self.send(200, head + body, [("Content-Type", "text/plain")])
        if path == "/drop-reused" or path == "/drop":
            return self.drop()
        if path == "/bytes":
            return self.send(200, pattern(int(arg("n", "0"))), [("Content-Type", "application/octet-stream")])
        if path == "/text":
            kind = "text/plain" + ("; charset=" + arg("charset") if arg("charset") is not None else "")
            return self.send(200, bytes.fromhex(arg("hex", "")), [("Content-Type", kind)])
        if path == "/chunked":
            n, k = int(arg("n", "0")), max(1, int(arg("chunk", "1000")))
            self.send_response_only(200)
            self.send_header("Transfer-Encoding", "chunked")
            self.end_headers()
            data = pattern(n)
            for i in range(0, n, k):
                piece = data[i:i + k]
                self.wfile.write(b"%x\r\n%s\r\n" % (len(piece), piece))
            self.wfile.write(b"0\r\n\r\n")
            return
        if path == "/gzip":
            data = gzip.compress(pattern(int(arg("n", "0")))) * int(arg("members", "1"))
            zeros = int(arg("zeros", "0"))
            if zeros:
                z = zlib.compressobj(9, zlib.DEFLATED, 31)
                step = b"\0" * (1 << 20)
                parts = [z.compress(step[:min(len(step), zeros - i)]) for i in range(0, zeros, len(step))]
                data = b"".join(parts) + z.flush()
            return self.send(200, data, [("Content-Encoding", "gzip"), ("Content-Type", "application/octet-stream")])
        if path == "/status":
            code = int(arg("code", "200"))
            fields = [tuple(h.split(":", 1)) for h in q.get("header", []) if ":" in h]
            return self.send(code, b"status %d" % code, fields)
        if path == "/auth-count":
            return self.send(200, str(AUTH_COUNT[0]).encode())
        if path == "/basic-auth":
            user, password = arg("user", ""), arg("pass", "")
            expected = "Basic " + base64.b64encode(("%s:%s" % (user, password)).encode()).decode()
            if self.headers.get("Authorization") == expected:
                AUTH_COUNT[0] += 1
                return self.send(200, ("welcome %s" % user).encode())
            realm = arg("realm", "test")
            return self.send(401, b"authentication needed", [("WWW-Authenticate", 'Basic realm="%s"' % realm)])
        if path == "/digest-auth":
            return self.digest(arg("user", ""), arg("pass", ""), arg("realm", "digest"))
        if path == "/ntlm-auth":
            return self.ntlm(arg("user", ""), arg("pass", ""), arg("domain", ""))
        if path == "/negotiate":
            return self.send(401, b"negotiate", [("WWW-Authenticate", "Negotiate")])
        if path == "/redirect":
            code = int(arg("code", "302"))
            return self.send(code, b"moved", [("Location", arg("to", "/echo"))])
        if path == "/cookie":
            fields = [("Set-Cookie", v) for v in q.get("set", [])]
            return self.send(200, self.headers.get("Cookie", "").encode(), fields)
        if path == "/cached":
            if self.headers.get("If-Modified-Since") == LAST_MODIFIED or self.headers.get("If-None-Match") == ETAG:
                return self.send(304, b"", [("ETag", ETAG), ("Last-Modified", LAST_MODIFIED)])
            return self.send(200, b"fresh body", [("ETag", ETAG), ("Last-Modified", LAST_MODIFIED)])
        if path == "/file":
            time.sleep(float(arg("delay", "0")))
            hold = arg("hold", "")
            if hold and not wait_until_released(hold):
                return self.send(503, b"never released", [("Content-Type", "text/plain")])
            name = arg("path", "")
            try:
                with open(name, "rb") as f:
                    data = f.read()
                modified = int(os.stat(name).st_mtime)
            except OSError:
                return self.send(404, b"no such file")
            stamp = email.utils.formatdate(modified, usegmt=True)
            since = self.headers.get("If-Modified-Since")
            if since:
                try:
                    if modified <= email.utils.parsedate_to_datetime(since).timestamp():
                        return self.send(304, b"", [("Last-Modified", stamp)])
                except (TypeError, ValueError):
                    pass
            # Pages are pages to a browser; anything else goes as the feeds the engine reads,
            # unless the request names its type.
            kind = "text/html" if name.endswith((".html", ".htm")) else "application/xml"
            return self.send(200, data, [("Last-Modified", stamp), ("Content-Type", arg("type", kind))])
        if path == "/slow":
            n, delay, pieces = int(arg("n", "1000")), float(arg("delay", "1.0")), max(1, int(arg("pieces", "4")))
            self.send_response_only(200)
            self.send_header("Content-Length", str(n))
            self.end_headers()
            self.wfile.flush()
            data, step = pattern(n), (n + pieces - 1) // pieces
            for i in range(0, n, step):
                time.sleep(delay / pieces)
                self.wfile.write(data[i:i + step])
                self.wfile.flush()
            return
        if path == "/trickle":
            n, every = int(arg("n", "100")), float(arg("every", "0.1"))
            time.sleep(float(arg("head", "0")))
            self.send_response_only(200)
            self.send_header("Content-Length", str(n))
            self.end_headers()
            self.wfile.flush()
            for i in range(n):
                time.sleep(every)
                self.wfile.write(pattern(1, i))
                self.wfile.flush()
            return
        if path == "/endless":
            k = max(1, int(arg("chunk", "65536")))
            self.send_response_only(200)
            self.send_header("Transfer-Encoding", "chunked")
            if arg("gzip", "") == "1":
                self.send_header("Content-Encoding", "gzip")
                self.end_headers()
                # One gzip stream of zeros without end: K zero bytes a chunk once inflated.
                z = zlib.compressobj(9, zlib.DEFLATED, 31)
                zeros = b"\0" * k
                while True:
                    data = z.compress(zeros) + z.flush(zlib.Z_SYNC_FLUSH)
                    self.wfile.write(b"%x\r\n%s\r\n" % (len(data), data))
            self.end_headers()
            piece = b"%x\r\n%s\r\n" % (k, pattern(k))
            while True:
                self.wfile.write(piece)
        if path == "/held":
            if not wait_until_released(arg("key", "")):
                return self.send(503, b"never released", [("Content-Type", "text/plain")])
            if arg("hex", ""):
                return self.send(200, bytes.fromhex(arg("hex", "")), [("Content-Type", "text/plain")])
            if arg("path", ""):
                try:
                    with open(arg("path", ""), "rb") as f:
                        return self.send(200, f.read(), [("Content-Type", "application/octet-stream")])
                except OSError:
                    return self.send(404, b"no such file", [("Content-Type", "text/plain")])
            return self.send(200, pattern(int(arg("n", "10"))))
        if path == "/stall":
            time.sleep(float(arg("delay", "5")))
            return self.drop()
        if path == "/truncate":
            n = int(arg("n", "1000"))
            self.send_response_only(200)
            self.send_header("Content-Length", str(n))
            self.end_headers()
            self.wfile.write(pattern(n // 2))
            return self.drop()
        if path == "/truncate-chunked":
            n = int(arg("n", "1000"))
            self.send_response_only(200)
            self.send_header("Transfer-Encoding", "chunked")
            self.end_headers()
            half = pattern(n // 2)
            self.wfile.write(b"%x\r\n%s\r\n" % (len(half), half))
            return self.drop()
        if path == "/close":
            self.close_connection = True
            return self.send(200, b"bye", [("Connection", "close")])
        if path == "/keep-alive":
            value = "timeout=%s, max=%s" % (arg("timeout", "15"), arg("max", "100"))
            return self.send(200, b"ok", [("Keep-Alive", value)])
        if path == "/http10":
            keep = arg("keep", "0") == "1"
            self.wfile.write(b"HTTP/1.0 200 OK\r\nContent-Length: 2\r\n")
            if keep:
                self.wfile.write(b"Connection: keep-alive\r\n")
            self.wfile.write(b"\r\nok")
            if not keep:
                self.drop()
            return
        if path.startswith("/ajax/services/search/"):
            text = arg("q", "")
            if text == "broken":
                return self.send(500, b"search is down")
            page = int(arg("start", "0")) // 8
            query = {k: v[0] for k, v in q.items()}
            if page >= int(arg("avail", "3")):
                answer = {"responseStatus": 400, "responseData": None}
            else:
                results = [{"title": "%s %d-%d" % (text, page, i),
                            "phoneNumbers": [{"number": "555-%d%d" % (page, i)}] if i == 0 else []}
                           for i in range(2)]
                answer = {"responseStatus": 200,
                          "responseData": {"results": results, "kind": path.rsplit("/", 1)[1], "query": query}}
            return self.send(200, json.dumps(answer).encode(), [("Content-Type", "application/json")])
        if path == "/maps/geo":
            text = arg("q", "")
            query = {k: v[0] for k, v in q.items()}
            if text == "nowhere":
                return self.send(200, json.dumps({"Status": {"code": 602}}).encode())
            direct = {"address": "Dam 1, " + text, "query": query,
                      "AddressDetails": {"Country": {"CountryNameCode": "NL", "CountryName": "Netherlands",
                          "AdministrativeArea": {"AdministrativeAreaName": "Noord-Holland",
                              "Locality": {"LocalityName": "Amsterdam",
                                           "Thoroughfare": {"ThoroughfareName": "Dam 1"},
                                           "PostalCode": {"PostalCodeNumber": "1012"}}}}},
                      "ExtendedData": {"LatLonBox": {"north": 52.4, "south": 52.3, "east": 4.95, "west": 4.85}},
                      "Point": {"coordinates": [4.893, 52.373, 0]}}
            nested = {"address": "Markt 1, " + text,
                      "AddressDetails": {"Country": {"CountryNameCode": "NL",
                          "AdministrativeArea": {"SubAdministrativeArea": {
                              "SubAdministrativeAreaName": "Delft",
                              "Locality": {"LocalityName": "Delft",
                                           "PostalCode": {"PostalCodeNumber": "2611"}}}}}},
                      "Point": {"coordinates": [4.358, 52.011]}}
            return self.send(200, json.dumps({"Status": {"code": 200}, "Placemark": [direct, nested]}).encode(),
                             [("Content-Type", "application/json")])
        if path == "/record":
            kept = json.dumps({"method": self.command,
                               "query": [[n, v] for n, v in parse_qsl(parts.query, keep_blank_values=True)]})
            with RECORDED_LOCK:
                RECORDED[arg("key", "")] = kept.encode()
            return self.send(200, b"recorded", [("Content-Type", "text/plain")])
        if path == "/form":
            try:
                result = parse_form(self.headers.get("Content-Type", ""), body)
            except ValueError as e:
                return self.send(400, str(e).encode(), [("Content-Type", "text/plain")])
            result["method"] = self.command
            result["query"] = [[name, value] for name, value in parse_qsl(parts.query, keep_blank_values=True)]
            answer = json.dumps(result).encode()
            if arg("record") is not None:
                with RECORDED_LOCK:
                    RECORDED[arg("record")] = answer
            return self.send(200, answer, [("Content-Type", "application/json")])
        return self.send(404, b"no such path")


class TLSServer(ThreadingHTTPServer):
    daemon_threads = True

    def __init__(self, address, handler, context):
        super().__init__(address, handler)
        self.context = context

    def get_request(self):
        sock, addr = super().get_request()
        # The handshake happens in the handler's thread, so a client refusing the
        # certificate never holds up the accepting loop.
        return self.context.wrap_socket(sock, server_side=True, do_handshake_on_connect=False), addr

    def handle_error(self, request, client_address):
        pass


class PlainServer(ThreadingHTTPServer):
    daemon_threads = True

    def handle_error(self, request, client_address):
        pass


def make_certificate(folder):
    cert, key = os.path.join(folder, "cert.pem"), os.path.join(folder, "key.pem")
    subprocess.run(
        ["openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
         "-nodes", "-keyout", key, "-out", cert, "-days", "2", "-subj", "/CN=127.0.0.1",
         "-addext", "subjectAltName=IP:127.0.0.1,DNS:localhost"],
        check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return cert, key


def main():
    folder = tempfile.mkdtemp(prefix="kx-http-test-")
    try:
        cert, key = make_certificate(folder)
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(cert, key)
        plain = PlainServer(("127.0.0.1", 0), Handler)
        secure = TLSServer(("127.0.0.1", 0), Handler, context)
        serve_until_input_closes(
            [plain, secure],
            "READY http=%d https=%d cert=%s" % (plain.server_address[1], secure.server_address[1], cert))
    finally:
        shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    main()
