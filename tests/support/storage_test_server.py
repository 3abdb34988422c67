#!/usr/bin/env python3
"""Object-storage peer for the tests: the storage REST protocol with version-2 signatures,
plain HTTP on 127.0.0.1, a free port.

Start:   python3 storage_test_server.py ACCESS_KEY SECRET_KEY BUCKET...
         Prints "READY port=<port>" once it listens, then serves until its input closes.
         The C++ side: tests/support/TestStorageServer.h.

Buckets are addressed by host name: "<bucket>.localhost:<port>" (any name ending in
"localhost" reaches 127.0.0.1); "localhost:<port>" is the service. Every request must carry
"Authorization: AWS ACCESS:signature", the signature being Base64 of HMAC-SHA1 under the secret
key of: method, Content-MD5, Content-Type, Date (each followed by a line feed), the
lower-cased "x-amz-" headers sorted by name as "name:value" lines, and the resource ("/" for
the service; "/bucket/" for a bucket; "/bucket" plus the escaped path as sent for an object;
a sub-resource query such as "acl" is appended after "?"). A wrong signature answers 403 with
the error document's Code "SignatureDoesNotMatch"; a Date more than 15 minutes off answers 403
"RequestTimeTooSkewed".

Operations: PUT, GET, HEAD, DELETE of an object (x-amz-copy-source copies); GET of a bucket
lists it (prefix, marker, delimiter, max-keys; dates with milliseconds); PUT and DELETE of a
bucket; GET of the service lists the buckets. Errors are XML documents
(<Error><Code/><Message/></Error>, Content-Type "application/xml").

Control (no signature, any host), path "/_control":
  ?fail=CODE&count=N&kind=xml|html|xml-charset|empty  the next N signed requests answer CODE
                       with an error document of that kind ("html": a proxy's HTML page;
                       "xml-charset": "application/xml; charset=utf-8"; "empty": no body).
  ?drop=N              the next N signed requests are read and their connection closed
                       without an answer.
  ?timeout=N           the next N signed requests answer 400 with Code "RequestTimeout".
  ?reset=1             forgets every object and every pending failure.
  ?count=1             answers the number of signed requests served so far.
"""

import base64
import email.utils
import hashlib
import hmac
import socket
import sys
import threading
import time
from datetime import datetime, timezone
from http.server import ThreadingHTTPServer
from urllib.parse import parse_qs, unquote, urlsplit

from test_server_base import PeerHandler, serve_until_input_closes

SUBRESOURCES = {"acl", "location", "logging", "torrent", "versioning", "uploads", "policy", "lifecycle"}


class Store:
    def __init__(self, buckets):
        self.lock = threading.Lock()
        self.buckets = {b: {} for b in buckets}
        self.created = {b: time.time() for b in buckets}
        self.fail = []  # pending (code, kind)
        self.drop = 0
        self.timeouts = 0
        self.served = 0


STORE = None
ACCESS = SECRET = ""


def iso(t):
    return datetime.fromtimestamp(t, timezone.utc).strftime("%Y-%m-%dT%H:%M:%S.") + "%03dZ" % int((t % 1) * 1000)


def esc(text):
    return text.replace("&", "&amp;").replace("<", "&lt;").replace(">", "&gt;")


class Handler(PeerHandler):
    server_version = "KXStorageTestServer"

    def send(self, code, body=b"", fields=()):
        self.send_response_only(code)
        self.send_header("Date", self.date_time_string())
        for name, value in fields:
            self.send_header(name, value)
        if not any(n.lower() == "content-length" for n, _ in fields):
            self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        if self.command != "HEAD":
            self.wfile.write(body)

    def error(self, code, err, message, kind="xml"):
        if kind == "html":
            return self.send(code, b"<html><body>Bad gateway</body></html>", [("Content-Type", "text/html")])
        if kind == "empty":
            return self.send(code, b"")
        doc = ('<?xml version="1.0" encoding="UTF-8"?>\n<Error><Code>%s</Code><Message>%s</Message>'
               '<RequestId>kx</RequestId></Error>' % (esc(err), esc(message))).encode()
        ctype = "application/xml; charset=utf-8" if kind == "xml-charset" else "application/xml"
        return self.send(code, doc, [("Content-Type", ctype)])

    def control(self, q):
        with STORE.lock:
            if "fail" in q:
                STORE.fail += [(int(q["fail"][0]), q.get("kind", ["xml"])[0])] * int(q.get("count", ["1"])[0])
            if "drop" in q:
                STORE.drop += int(q["drop"][0])
            if "timeout" in q:
                STORE.timeouts += int(q["timeout"][0])
            if "reset" in q:
                for b in STORE.buckets:
                    STORE.buckets[b].clear()
                STORE.fail, STORE.drop, STORE.timeouts = [], 0, 0
            text = str(STORE.served)
        return self.send(200, text.encode(), [("Content-Type", "text/plain")])

    def dispatch(self):
        parts = urlsplit(self.path)
        q = parse_qs(parts.query, keep_blank_values=True)
        body = self.read_body()
        if parts.path == "/_control":
            return self.control(q)
        host = self.headers.get("Host", "").rsplit(":", 1)[0]
        bucket = host[:-len(".localhost")] if host.endswith(".localhost") else None

        with STORE.lock:
            STORE.served += 1
            if STORE.drop:
                STORE.drop -= 1
                self.close_connection = True
                try:
                    self.connection.shutdown(socket.SHUT_RDWR)
                except OSError:
                    pass
                return
            pending = STORE.fail.pop(0) if STORE.fail else None
            timeout = False
            if not pending and STORE.timeouts:
                STORE.timeouts -= 1
                timeout = True

        # The signature.
        sub = sorted(k for k in q if k in SUBRESOURCES)
        if bucket is None:
            resource = "/"
        elif parts.path in ("", "/"):
            resource = "/%s/" % bucket
        else:
            resource = "/" + bucket + parts.path
        if sub:
            resource += "?" + "&".join(sub)
        amz = sorted((k.lower(), v.strip()) for k, v in self.headers.items() if k.lower().startswith("x-amz-"))
        to_sign = "%s\n%s\n%s\n%s\n%s%s" % (self.command, self.headers.get("Content-MD5", ""),
                                           self.headers.get("Content-Type", ""), self.headers.get("Date", ""),
                                           "".join("%s:%s\n" % kv for kv in amz), resource)
        want = base64.b64encode(hmac.new(SECRET.encode(), to_sign.encode(), hashlib.sha1).digest()).decode()
        if self.headers.get("Authorization") != "AWS %s:%s" % (ACCESS, want):
            return self.error(403, "SignatureDoesNotMatch", "The request signature we calculated does not match "
                              "the signature you provided. String to sign: %r" % to_sign)
        try:
            sent = email.utils.parsedate_to_datetime(self.headers.get("Date", "")).timestamp()
        except (TypeError, ValueError):
            sent = 0
        if abs(sent - time.time()) > 900:
            return self.error(403, "RequestTimeTooSkewed", "The difference between the request time and the "
                              "current time is too large.")
        if pending:
            code, kind = pending
            return self.error(code, "AccessDenied" if code == 403 else "InternalError",
                              "Refused by the test", kind)
        if timeout:
            return self.error(400, "RequestTimeout", "Your socket connection to the server was not read from "
                              "or written to within the timeout period.")

        if bucket is None:
            if self.command != "GET":
                return self.error(405, "MethodNotAllowed", "The specified method is not allowed")
            with STORE.lock:
                items = "".join("<Bucket><Name>%s</Name><CreationDate>%s</CreationDate></Bucket>"
                                % (esc(b), iso(STORE.created[b])) for b in sorted(STORE.buckets))
            doc = ('<?xml version="1.0" encoding="UTF-8"?>\n<ListAllMyBucketsResult><Owner><ID>owner-1</ID>'
                   '<DisplayName>kx</DisplayName></Owner><Buckets>%s</Buckets></ListAllMyBucketsResult>' % items)
            return self.send(200, doc.encode(), [("Content-Type", "application/xml")])

        with STORE.lock:
            exists = bucket in STORE.buckets
        if parts.path in ("", "/"):
            return self.bucket_op(bucket, exists, q)
        if not exists:
            return self.error(404, "NoSuchBucket", "The specified bucket does not exist")
        key = unquote(parts.path[1:])
        objects = STORE.buckets[bucket]
        if self.command == "PUT":
            source = self.headers.get("x-amz-copy-source")
            if source:
                sbucket, _, skey = unquote(source).lstrip("/").partition("/")
                with STORE.lock:
                    found = STORE.buckets.get(sbucket, {}).get(skey)
                    if found is None:
                        return self.error(404, "NoSuchKey", "The specified key does not exist.")
                    objects[key] = dict(found, modified=time.time())
                doc = '<CopyObjectResult><ETag>"%s"</ETag></CopyObjectResult>' % found["etag"]
                return self.send(200, doc.encode(), [("Content-Type", "application/xml")])
            etag = hashlib.md5(body).hexdigest()
            with STORE.lock:
                objects[key] = {"body": body, "type": self.headers.get("Content-Type", ""), "etag": etag,
                                "modified": time.time(), "acl": self.headers.get("x-amz-acl", "")}
            return self.send(200, b"", [("ETag", '"%s"' % etag)])
        with STORE.lock:
            found = objects.get(key)
        if self.command == "DELETE":
            with STORE.lock:
                objects.pop(key, None)
            return self.send(204)
        if found is None:
            return self.error(404, "NoSuchKey", "The specified key does not exist.")
        return self.send(200, found["body"], [("Content-Type", found["type"] or "binary/octet-stream"),
                                              ("ETag", '"%s"' % found["etag"])])

    def bucket_op(self, bucket, exists, q):
        if self.command == "PUT":
            with STORE.lock:
                STORE.buckets.setdefault(bucket, {})
                STORE.created.setdefault(bucket, time.time())
            return self.send(200)
        if not exists:
            return self.error(404, "NoSuchBucket", "The specified bucket does not exist")
        if self.command == "DELETE":
            with STORE.lock:
                if STORE.buckets[bucket]:
                    return self.error(409, "BucketNotEmpty", "The bucket you tried to delete is not empty")
                del STORE.buckets[bucket]
            return self.send(204)
        prefix = q.get("prefix", [""])[0]
        marker = q.get("marker", [""])[0]
        delimiter = q.get("delimiter", [""])[0]
        limit = int(q.get("max-keys", ["1000"])[0])
        with STORE.lock:
            keys = sorted(k for k in STORE.buckets[bucket] if k.startswith(prefix) and k > marker)
            contents, prefixes = [], []
            for k in keys:
                if delimiter and delimiter in k[len(prefix):]:
                    p = prefix + k[len(prefix):].split(delimiter)[0] + delimiter
                    if p not in prefixes:
                        prefixes.append(p)
                    continue
                contents.append((k, STORE.buckets[bucket][k]))
            truncated = len(contents) > limit
            contents = contents[:limit]
        doc = ['<?xml version="1.0" encoding="UTF-8"?>\n<ListBucketResult><Name>%s</Name><Prefix>%s</Prefix>'
               '<MaxKeys>%d</MaxKeys><IsTruncated>%s</IsTruncated>'
               % (esc(bucket), esc(prefix), limit, "true" if truncated else "false")]
        for k, o in contents:
            doc.append('<Contents><Key>%s</Key><LastModified>%s</LastModified><ETag>"%s"</ETag><Size>%d</Size>'
                       '<Owner><ID>owner-1</ID><DisplayName>kx</DisplayName></Owner></Contents>'
                       % (esc(k), iso(o["modified"]), o["etag"], len(o["body"])))
        for p in prefixes:
            doc.append("<CommonPrefixes><Prefix>%s</Prefix></CommonPrefixes>" % esc(p))
        doc.append("</ListBucketResult>")
        return self.send(200, "".join(doc).encode(), [("Content-Type", "application/xml")])


class Server(ThreadingHTTPServer):
    daemon_threads = True

    def handle_error(self, request, client_address):
        pass


def main():
    global STORE, ACCESS, SECRET
    ACCESS, SECRET = sys.argv[1], sys.argv[2]
    STORE = Store(sys.argv[3:])
    server = Server(("127.0.0.1", 0), Handler)
    serve_until_input_closes([server], "READY port=%d" % server.server_address[1])


if __name__ == "__main__":
    main()
