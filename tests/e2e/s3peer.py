"""The pinned S3-compatible test peer (scripts/s3peer/start.js) for the end-to-end tests.

    with S3Peer("releases") as peer:
        ...run the program with OBS_ENDPOINT=peer.endpoint...
        self.assertEqual(peer.keys(), ["pkg/tarvello-v1.4.0-amd64-linux-test.zip"])
        data = peer.get("pkg/tarvello-v1.4.0-amd64-linux-test.zip")

The peer listens on 127.0.0.1 on a free port and keeps its objects in a scratch
directory of its own. Reading back is signed with the Signature Version 2 signer of
s3client.py, independent of the program's. The node process is always ended: when the `with`
block ends, when starting fails, when the test process exits, and (through the parent
death signal) when the test process is killed.

Run as a script, it reads from a peer that is already running (the demo release uses
that): `s3peer.py --port PORT --bucket NAME list`, or `... get KEY OUTPUT`.
"""

import argparse
import os
import selectors
import shutil
import signal
import subprocess
import sys
import tempfile
import time

import support
from s3client import SignedClient, read_command

PEER_DIR = os.path.join(support.SOURCE_DIR, "scripts", "s3peer")
START_SCRIPT = os.path.join(PEER_DIR, "start.js")

# The peer's built-in key pair.
ACCESS_KEY = "S3RVER"
SECRET_KEY = "S3RVER"

START_TIMEOUT = 30
STOP_TIMEOUT = 5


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


class S3Peer(support.Peer):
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
                                                 preexec_fn=support.die_with_parent)
            support.stop_at_exit(self)
            self.port = self._wait_for_port(stderr_path)
        except BaseException:
            self.stop()
            raise

    def _tls_args(self):
        if not self._tls:
            return []
        cert, key = support.make_certificate(self._scratch) if self._tls is True else self._tls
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
        support.stopped(self)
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

    @property
    def client(self):
        """A client of requests signed with this peer's key pair; HTTPS trusts the peer's
        certificate only."""
        return SignedClient("127.0.0.1", self.port, self.access_key, self.secret_key,
                            ca_file=self.ca_file, timeout=30, error=PeerError)

    def connection(self):
        """A new HTTP(S) connection to the peer."""
        return self.client.connection()

    def request(self, method, key=None, body=b"", headers=None, query=""):
        """Sends one signed request; gives (status, headers, body)."""
        return self.client.request(method, self.bucket, key, body, headers, query)

    def get(self, key):
        """The stored bytes of an object; raises PeerError when the peer does not give them."""
        return self.client.get(self.bucket, key)[0]

    def keys(self):
        """The keys in the bucket, in the peer's (ascending) order."""
        return self.client.keys(self.bucket)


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
    return read_command(peer.client, "s3peer.py", args.command, args.bucket,
                        getattr(args, "key", None), getattr(args, "output", None))


if __name__ == "__main__":
    sys.exit(main())
