"""A scripted fake of the object storage service for the upload tests.

It listens on 127.0.0.1 or another loopback address such as ::1 (port 0: a free one),
optionally with TLS, records every connection and every request (request line, headers in
order, body, arrival time), and answers each request from a script: a list of Reply values used in order (the last one
repeats) or a function of the request. A Reply can also drop the connection unanswered,
and its body can be Streamed: made while it is sent, so a large one costs no memory.

The counts are complete once `settle` returns: it waits until every connection made before
it has been accepted and served to its end. The harness (support.py) settles every running
fake after each run of a program, so that a test never reads a count that the last of the
program's connections has yet to add to.
"""

import socket
import ssl
import threading
import time

# How long `settle` waits for connections of a client that has exited to be served.
SETTLE_TIMEOUT = 60

_live = set()
_live_lock = threading.Lock()


def settle_all():
    """Settles every fake that is running (see FakeObs.settle)."""
    with _live_lock:
        servers = list(_live)
    for server in servers:
        server.settle()


class Reply:
    def __init__(self, status=200, reason=None, headers=None, body=b"", drop=False):
        self.status = status
        self.reason = reason if reason is not None else REASONS.get(status, "Unknown")
        self.headers = list(headers or [])
        self.body = body.encode("utf-8") if isinstance(body, str) else body
        self.drop = drop


class Streamed:
    """A reply body of `size` bytes that is made while it is sent, never held whole:
    `head`, then `fill` repeated, then `tail`."""

    def __init__(self, size, head=b"", fill=b" ", tail=b""):
        assert size >= len(head) + len(tail)
        self.size, self.head, self.fill, self.tail = size, head, fill, tail

    def __len__(self):
        return self.size

    def pieces(self, piece_size=1 << 16):
        yield self.head
        left = self.size - len(self.head) - len(self.tail)
        piece = (self.fill * (piece_size // len(self.fill) + 1))[:piece_size]
        while left > 0:
            yield piece[:left]
            left -= min(left, len(piece))
        yield self.tail


REASONS = {
    200: "OK", 201: "Created", 204: "No Content", 301: "Moved Permanently", 302: "Found",
    304: "Not Modified", 307: "Temporary Redirect", 400: "Bad Request", 403: "Forbidden",
    404: "Not Found", 500: "Internal Server Error", 503: "Service Unavailable",
}


class Request:
    def __init__(self, connection, request_line, headers, body):
        self.connection = connection
        self.request_line = request_line
        self.method, self.target, self.version = request_line.split(" ", 2)
        self.headers = headers
        self.body = body
        self.time = time.monotonic()

    def header(self, name):
        """The first value of `name` (any letter case), or None."""
        for key, value in self.headers:
            if key.lower() == name.lower():
                return value
        return None

    def header_names(self):
        return sorted(key for key, _ in self.headers)


class _Fence:
    """A connection of `settle`: set once accepted, with the threads serving the earlier ones."""

    def __init__(self):
        self.accepted = threading.Event()
        self.earlier = []


class FakeObs:
    def __init__(self, script, tls=None, on_request=None, port=0, host="127.0.0.1"):
        """`script`: a list of Reply (used in order, the last one repeating) or a function
        taking the request's number and the Request and giving a Reply. `tls`: a pair of
        certificate and key file. `on_request`: called with each Request before it is
        answered. `port`: the port to listen on (0: a free one). `host`: the address to
        listen on, IPv4 or IPv6; OSError when it cannot be bound."""
        self.script = script
        self.on_request = on_request
        self.requests = []
        self.connections = 0
        self.handshake_failures = 0
        self._lock = threading.Lock()
        self._context = None
        if tls is not None:
            self._context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
            self._context.load_cert_chain(*tls)
        self.host = host
        family = socket.AF_INET6 if ":" in host else socket.AF_INET
        self._listener = socket.socket(family, socket.SOCK_STREAM)
        self._listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        try:
            self._listener.bind((host, port))
        except OSError:
            self._listener.close()
            raise
        self._listener.listen(16)
        self.port = self._listener.getsockname()[1]
        self._stopping = False
        self._serving = []
        self._fences = {}
        self._thread = threading.Thread(target=self._accept_loop, daemon=True)
        self._thread.start()
        with _live_lock:
            _live.add(self)

    def settle(self, timeout=SETTLE_TIMEOUT):
        """Waits until every connection made to this server before the call has been
        accepted and served to its end: its handshake counted, its requests recorded. Meant
        for when the client has exited, which closed its connections; AssertionError when
        one is still being served after `timeout` seconds.

        A connection of its own (a fence, never counted) is accepted after every earlier
        one, since the listener accepts in order; the threads serving those are then
        waited for."""
        deadline = time.monotonic() + timeout
        family = socket.AF_INET6 if ":" in self.host else socket.AF_INET
        fence = socket.socket(family, socket.SOCK_STREAM)
        try:
            fence.bind((self.host, 0))
            arrived = _Fence()
            with self._lock:
                self._fences[fence.getsockname()[:2]] = arrived
            fence.settimeout(timeout)
            fence.connect((self.host, self.port))
        finally:
            fence.close()
        if not arrived.accepted.wait(timeout):
            raise AssertionError(f"the fake service accepted no connection within {timeout}s")
        for thread in arrived.earlier:
            thread.join(max(0, deadline - time.monotonic()))
            if thread.is_alive():
                raise AssertionError(f"a connection to the fake service was still open after {timeout}s")
        with self._lock:
            self._serving = [thread for thread in self._serving if thread.is_alive()]

    def stop(self):
        with _live_lock:
            _live.discard(self)
        self._stopping = True
        try:
            socket.create_connection((self.host, self.port), timeout=1).close()
        except OSError:
            pass
        self._thread.join(timeout=5)
        self._listener.close()

    # --- serving ---

    def _accept_loop(self):
        while True:
            sock, address = self._listener.accept()
            if self._stopping:
                sock.close()
                return
            with self._lock:
                fence = self._fences.pop(address[:2], None)
                if fence is None:
                    self.connections += 1
                    thread = threading.Thread(target=self._serve, args=(sock, self.connections),
                                              daemon=True)
                    thread.start()
                    self._serving.append(thread)
                    continue
                fence.earlier = list(self._serving)
            sock.close()
            fence.accepted.set()

    def _reply_for(self, request):
        with self._lock:
            self.requests.append(request)
            index = len(self.requests) - 1
        if self.on_request is not None:
            self.on_request(request)
        if callable(self.script):
            return self.script(index, request)
        return self.script[min(index, len(self.script) - 1)]

    def _serve(self, sock, number):
        sock.settimeout(30)
        if self._context is not None:
            try:
                sock = self._context.wrap_socket(sock, server_side=True)
            except (ssl.SSLError, OSError):
                with self._lock:
                    self.handshake_failures += 1
                sock.close()
                return
        reader = sock.makefile("rb")
        try:
            while True:
                request = self._read_request(reader, number)
                if request is None:
                    return
                reply = self._reply_for(request)
                if reply.drop:
                    return
                sock.sendall(self._encode(reply))
                if isinstance(reply.body, Streamed):
                    for piece in reply.body.pieces():
                        sock.sendall(piece)
        except (OSError, ValueError):
            return
        finally:
            reader.close()
            sock.close()

    @staticmethod
    def _read_request(reader, number):
        line = reader.readline()
        if not line:
            return None
        request_line = line.decode("latin-1").rstrip("\r\n")
        headers = []
        while True:
            line = reader.readline()
            if line in (b"\r\n", b"\n", b""):
                break
            name, _, value = line.decode("latin-1").rstrip("\r\n").partition(":")
            headers.append((name, value.strip()))
        length = 0
        for name, value in headers:
            if name.lower() == "content-length":
                length = int(value)
        body = reader.read(length) if length else b""
        return Request(number, request_line, headers, body)

    @staticmethod
    def _encode(reply):
        head = "HTTP/1.1 %d %s\r\n" % (reply.status, reply.reason)
        for name, value in reply.headers:
            head += "%s: %s\r\n" % (name, value)
        head += "Content-Length: %d\r\n\r\n" % len(reply.body)
        if isinstance(reply.body, Streamed):
            return head.encode("utf-8")
        return head.encode("utf-8") + reply.body


def serve_for(test, script, **options):
    """A FakeObs for one test, stopped when the test ends."""
    server = FakeObs(script, **options)
    test.addCleanup(server.stop)
    return server
