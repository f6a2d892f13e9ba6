"""The pinned S3-compatible test peer (scripts/s3peer/start.js) for the end-to-end tests.

    with S3Peer("releases") as peer:
        ...run the program with OBS_ENDPOINT=peer.endpoint...
        self.assertEqual(peer.keys(), ["pkg/tarvello-v1.4.0-amd64-linux-test.zip"])
        data = peer.get("pkg/tarvello-v1.4.0-amd64-linux-test.zip")

The peer listens on 127.0.0.1 on a free port and keeps its objects in a scratch
directory of its own. Reading back is signed with the small Signature Version 2 signer
below, independent of the program's. The node process is always ended: when the `with`
block ends, when starting fails, when the test process exits, and (through the parent
death signal) when the test process is killed.

Run as a script, it reads from a peer that is already running (the demo release uses
that): `s3peer.py --port PORT --bucket NAME list`, or `... get KEY OUTPUT`.
"""

import argparse
import atexit
import base64
import ctypes
import email.utils
import hashlib
import hmac
import http.client
import os
import selectors
import shutil
import signal
import ssl
import subprocess
import sys
import tempfile
import time
import urllib.parse
import xml.etree.ElementTree as ET

SOURCE_DIR = os.environ.get(
    "UPLOADER_SOURCE_DIR", os.path.abspath(os.path.join(os.path.dirname(__file__), "..", "..")))
PEER_DIR = os.path.join(SOURCE_DIR, "scripts", "s3peer")
START_SCRIPT = os.path.join(PEER_DIR, "start.js")

# The peer's built-in key pair.
ACCESS_KEY = "S3RVER"
SECRET_KEY = "S3RVER"

START_TIMEOUT = 30
STOP_TIMEOUT = 5

_running = set()


class PeerError(Exception):
    """The peer could not be started, or a request to it did not give what was asked."""


def peer_command(*args):
    """The command that starts the peer's wrapper with the given options; checks that
    node and the pinned packages are installed."""
    if shutil.which("node") is None:
        raise PeerError("node is not installed: run scripts/install-deps.sh")
    if not os.path.isdir(os.path.join(PEER_DIR, "node_modules", "s3rver")):
        raise PeerError(f"the test peer is not installed ({PEER_DIR}/node_modules is missing): "
                        "run scripts/install-deps.sh")
    return ["node", START_SCRIPT, *args]


def http_date(when=None):
    """The RFC 1123 date that a request's "Date" header carries."""
    return email.utils.formatdate(when, usegmt=True)


def string_to_sign(method, resource, headers):
    """The Signature Version 2 string to sign: the method, Content-MD5, Content-Type, the
    date line (empty when x-amz-date is sent), the x-amz- headers and the resource."""
    lower = {name.lower(): str(value) for name, value in headers.items()}
    amz = sorted((name, value.strip()) for name, value in lower.items() if name.startswith("x-amz-"))
    date = "" if "x-amz-date" in lower else lower.get("date", "")
    lines = [method, lower.get("content-md5", ""), lower.get("content-type", ""), date]
    lines += [f"{name}:{value}" for name, value in amz]
    lines.append(resource)
    return "\n".join(lines)


def sign_string_v2(secret, text):
    """The Base64 HMAC-SHA1 of a string to sign under the given secret."""
    return base64.b64encode(hmac.new(secret.encode(), text.encode(), hashlib.sha1).digest()).decode()


def sign(secret, method, resource, headers):
    """The Signature Version 2 signature of a request under the given secret."""
    return sign_string_v2(secret, string_to_sign(method, resource, headers))


def object_path(bucket, key=None):
    """The path-style request path (and signed resource) of a bucket or an object."""
    path = "/" + bucket
    if key is not None:
        path += "/" + urllib.parse.quote(key, safe="/~")
    return path


def make_certificate(directory):
    """A self-signed certificate for 127.0.0.1 and localhost; gives (cert, key) paths."""
    cert = os.path.join(directory, "peer-cert.pem")
    key = os.path.join(directory, "peer-key.pem")
    subprocess.run(["openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                    "-nodes", "-keyout", key, "-out", cert, "-days", "2", "-subj", "/CN=localhost",
                    "-addext", "subjectAltName=DNS:localhost,IP:127.0.0.1"],
                   check=True, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    return cert, key


def _die_with_parent():
    """Runs in the child before node starts: the kernel ends it when the test process dies."""
    try:
        libc = ctypes.CDLL(None, use_errno=True)
        pr_set_pdeathsig = 1
        libc.prctl(pr_set_pdeathsig, signal.SIGKILL, 0, 0, 0)
    except (OSError, AttributeError):
        pass


class S3Peer:
    """A running peer with one bucket. `tls` is None for plain HTTP, True for a fresh
    self-signed certificate (see `ca_file`), or a (cert, key) pair of PEM files."""

    def __init__(self, bucket, tls=None, access_key=ACCESS_KEY, secret_key=SECRET_KEY):
        self.bucket = bucket
        self.access_key = access_key
        self.secret_key = secret_key
        self._tls = tls
        self._process = None
        self._scratch = None
        self.port = None
        self.dir = None
        self.ca_file = None
        self.returncode = None
        self.later_output = None

    @property
    def scheme(self):
        return "https" if self.ca_file else "http"

    @property
    def endpoint(self):
        """The endpoint setting that points the program at this peer."""
        return f"{self.scheme}://127.0.0.1:{self.port}"

    def __enter__(self):
        self.start()
        return self

    def __exit__(self, *exc):
        self.stop()
        return False

    def start(self):
        """Starts node and waits for its "listening <port>" line; raises PeerError when it
        does not come."""
        self._scratch = tempfile.mkdtemp(prefix="uploader-s3peer-")
        self.dir = os.path.join(self._scratch, "data")
        args = ["--dir", self.dir, "--bucket", self.bucket, "--port", "0"]
        if self.access_key != ACCESS_KEY or self.secret_key != SECRET_KEY:
            args += ["--access-key", self.access_key, "--secret-key", self.secret_key]
        try:
            args += self._tls_args()
            command = peer_command(*args)
            stderr_path = os.path.join(self._scratch, "peer-stderr.txt")
            with open(stderr_path, "wb") as stderr:
                self._process = subprocess.Popen(command, cwd=self._scratch, stdin=subprocess.DEVNULL,
                                                 stdout=subprocess.PIPE, stderr=stderr,
                                                 preexec_fn=_die_with_parent)
            _running.add(self)
            self.port = self._wait_for_port(stderr_path)
        except BaseException:
            self.stop()
            raise

    def _tls_args(self):
        if not self._tls:
            return []
        cert, key = make_certificate(self._scratch) if self._tls is True else self._tls
        self.ca_file = cert
        return ["--cert", cert, "--key", key]

    def _wait_for_port(self, stderr_path):
        deadline = time.monotonic() + START_TIMEOUT
        line = b""
        with selectors.DefaultSelector() as selector:
            selector.register(self._process.stdout, selectors.EVENT_READ)
            while not line.endswith(b"\n"):
                remaining = deadline - time.monotonic()
                if remaining <= 0 or not selector.select(remaining):
                    raise PeerError(f"the test peer did not start within {START_TIMEOUT}s")
                chunk = os.read(self._process.stdout.fileno(), 1)
                if not chunk:
                    self._process.wait()
                    with open(stderr_path, "rb") as f:
                        reason = f.read().decode(errors="replace").strip()
                    raise PeerError(f"the test peer exited with status {self._process.returncode}: {reason}")
                line += chunk
        text = line.decode().strip()
        if not text.startswith("listening "):
            raise PeerError(f"unexpected first line from the test peer: {text!r}")
        return int(text.split()[1])

    def stop(self):
        """Ends node (SIGTERM, then SIGKILL after a few seconds) and removes the scratch
        directory. `returncode` keeps node's exit status, and `later_output` whatever it
        wrote after its first line, stdout and stderr together (nothing, normally)."""
        process, self._process = self._process, None
        _running.discard(self)
        if process is not None:
            if process.poll() is None:
                process.send_signal(signal.SIGTERM)
                try:
                    process.wait(STOP_TIMEOUT)
                except subprocess.TimeoutExpired:
                    process.kill()
                    process.wait()
            self.later_output = process.stdout.read().decode(errors="replace")
            process.stdout.close()
            self.returncode = process.returncode
            with open(os.path.join(self._scratch, "peer-stderr.txt"), "rb") as f:
                self.later_output += f.read().decode(errors="replace")
        if self._scratch is not None:
            shutil.rmtree(self._scratch, ignore_errors=True)
            self._scratch = None

    def connection(self):
        """A new HTTP(S) connection to the peer; HTTPS trusts the peer's certificate only."""
        if self.ca_file:
            context = ssl.create_default_context(cafile=self.ca_file)
            return http.client.HTTPSConnection("127.0.0.1", self.port, context=context, timeout=30)
        return http.client.HTTPConnection("127.0.0.1", self.port, timeout=30)

    def request(self, method, key=None, body=b"", headers=None, query=""):
        """Sends one request signed with this peer's key pair; gives (status, headers, body)."""
        path = object_path(self.bucket, key)
        headers = dict(headers or {})
        headers.setdefault("Date", http_date())
        headers["Authorization"] = f"AWS {self.access_key}:{sign(self.secret_key, method, path, headers)}"
        connection = self.connection()
        try:
            connection.request(method, path + ("?" + query if query else ""), body=body, headers=headers)
            response = connection.getresponse()
            return response.status, dict(response.getheaders()), response.read()
        finally:
            connection.close()

    def get(self, key):
        """The stored bytes of an object; raises PeerError when the peer does not give them."""
        status, _, body = self.request("GET", key)
        if status != 200:
            raise PeerError(f"GET {key}: status {status}: {body.decode(errors='replace')}")
        return body

    def keys(self):
        """The keys in the bucket, in the peer's (ascending) order."""
        status, _, body = self.request("GET")
        if status != 200:
            raise PeerError(f"listing {self.bucket}: status {status}: {body.decode(errors='replace')}")
        root = ET.fromstring(body)
        return [element.text for element in root.iter() if element.tag.rsplit("}", 1)[-1] == "Key"]


@atexit.register
def _stop_all():
    for peer in list(_running):
        peer.stop()


def main(argv=None):
    """Reads from a peer that is already running, for scripts:
    s3peer.py --port PORT --bucket NAME list | get KEY OUTPUT"""
    parser = argparse.ArgumentParser(description=main.__doc__)
    parser.add_argument("--port", type=int, required=True)
    parser.add_argument("--bucket", required=True)
    parser.add_argument("--ca-file", help="the peer's certificate, when it serves TLS")
    commands = parser.add_subparsers(dest="command", required=True)
    commands.add_parser("list", help="print the bucket's keys, one a line")
    get = commands.add_parser("get", help="write an object's bytes to OUTPUT")
    get.add_argument("key")
    get.add_argument("output")
    args = parser.parse_args(argv)
    peer = S3Peer(args.bucket)
    peer.port, peer.ca_file = args.port, args.ca_file
    try:
        if args.command == "list":
            for key in peer.keys():
                print(key)
        else:
            with open(args.output, "wb") as f:
                f.write(peer.get(args.key))
    except (PeerError, OSError) as err:
        print(f"s3peer.py: {err}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
