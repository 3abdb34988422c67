"""What the tests' Python peers (http_test_server.py, storage_test_server.py) share: a quiet
HTTP/1.1 handler that sends every method through one `dispatch` and reads plain or chunked
bodies, and the start-up handshake with the test binary that runs them."""

import sys
import threading
from http.server import BaseHTTPRequestHandler


class PeerHandler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    sys_version = ""

    def log_message(self, fmt, *args):  # quiet
        pass

    # Every method goes through one dispatcher; a peer that goes away mid-request ends the
    # connection, not the server.
    def handle_one_request(self):
        try:
            self.raw_requestline = self.rfile.readline(65537)
            if not self.raw_requestline:
                self.close_connection = True
                return
            if not self.parse_request():
                return
            self.dispatch()
            self.wfile.flush()
        except (ConnectionError, TimeoutError, OSError):  # OSError covers ssl.SSLError
            self.close_connection = True

    def read_body(self):
        if self.headers.get("Transfer-Encoding", "").lower() == "chunked":
            out = bytearray()
            while True:
                size = int(self.rfile.readline().strip().split(b";")[0], 16)
                if size == 0:
                    while self.rfile.readline().strip():
                        pass
                    return bytes(out)
                out += self.rfile.read(size)
                self.rfile.readline()
        length = int(self.headers.get("Content-Length", "0") or 0)
        return self.rfile.read(length) if length > 0 else b""


def serve_until_input_closes(servers, ready_line):
    """Serves on background threads, tells the parent `ready_line`, and returns once the
    parent closes our input (or on Ctrl-C)."""
    for server in servers:
        threading.Thread(target=server.serve_forever, daemon=True).start()
    sys.stdout.write(ready_line + "\n")
    sys.stdout.flush()
    try:
        sys.stdin.read()
    except KeyboardInterrupt:
        pass
