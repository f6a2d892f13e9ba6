"""Ceph's RADOS Gateway as a test peer: a throw-away single-node cluster on loopback,
started by scripts/rgw/cluster.py.

    with RadosGateway(buckets=["releases"]) as gateway:
        ...run the program with OBS_ENDPOINT=gateway.endpoint...
        data = gateway.get("releases", "pkg/tarvello-v1.4.0-amd64-linux-test.zip")

Reading back is signed with the test peer's own Signature Version 2 signer (s3peer.py),
independent of the program's. The daemons are always ended: when the `with` block ends,
when starting fails, when the test process exits, and (through the cluster's watcher,
which follows this process) when the test process is killed.

Run as a script, it reads from a cluster that is already running, given the block that
`cluster.py start` printed (the demo release uses that):
`rgw.py --block FILE list BUCKET`, or `... get BUCKET KEY OUTPUT`.
"""

import argparse
import atexit
import hashlib
import importlib.util
import itertools
import http.client
import json
import os
import re
import shutil
import signal
import ssl
import subprocess
import sys
import tempfile
import time
import xml.etree.ElementTree as ET

from s3peer import SOURCE_DIR, _die_with_parent, http_date, make_certificate, object_path, sign
from support import BIN, Run

SCRIPT = os.path.join(SOURCE_DIR, "scripts", "rgw", "cluster.py")


def _load_script():
    """The start script as a module: its process checks and the name of its state file."""
    spec = importlib.util.spec_from_file_location("rgw_cluster", SCRIPT)
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return module


cluster_script = _load_script()

# A loaded machine runs many tests beside the cluster; a start takes 2-3 s when idle.
START_TIMEOUT = 180
STOP_TIMEOUT = 60

# One access line of the gateway's log: who, the request line and the status.
ACCESS_LINE = re.compile(r' beast: \S+ \S+ - (\S+) \[[^\]]*\] "(\S+) (\S+) HTTP/1\.1" (\d+) ')

FENCE = "uploader-log-fence"
STARTED = b"====== starting new request"
FENCE_TIMEOUT = 30
_fences = itertools.count(1)
_running = set()


class GatewayError(Exception):
    """The cluster could not be started, or a request to it did not give what was asked."""


def is_running(pid):
    """Whether process `pid` exists and has not exited (a zombie has)."""
    return cluster_script.process_start_time(pid) is not None


class RadosGateway:
    """A running cluster with one gateway. `tls`: serve HTTPS too, with a fresh self-signed
    certificate for 127.0.0.1 and localhost (see `ca_file`). `dns_name`: the gateway's DNS
    name, for virtual-hosted addressing. `objectstore`: "memstore" or "bluestore" (over a
    sparse file of `store_size`, for large objects)."""

    def __init__(self, buckets=(), tls=False, dns_name=None, objectstore="memstore",
                 store_size=None):
        self.buckets = list(buckets)
        self.tls = tls
        self.dns_name = dns_name
        self.objectstore = objectstore
        self.store_size = store_size
        self.block = None
        self.dir = None

    def __enter__(self):
        self.start()
        return self

    def __exit__(self, *exc):
        self.stop()
        return False

    # --- the cluster ---

    def start(self):
        """Starts the cluster and reads its block; raises GatewayError, with the script's
        report (the daemons' log tails), when it does not come up."""
        # The script fills this empty directory and removes it whole when it stops the
        # cluster, its watcher too when this process is killed.
        self.dir = tempfile.mkdtemp(prefix="uploader-rgw-test-")
        _running.add(self)
        certificates = None
        try:
            args = ["start", "--dir", self.dir, "--watch", str(os.getpid()),
                    "--objectstore", self.objectstore]
            for bucket in self.buckets:
                args += ["--bucket", bucket]
            if self.store_size:
                args += ["--store-size", self.store_size]
            if self.dns_name:
                args += ["--dns-name", self.dns_name]
            if self.tls:
                # The script keeps a copy in the cluster's directory (the block's ca_file).
                certificates = tempfile.mkdtemp(prefix="uploader-rgw-cert-")
                cert, key = make_certificate(certificates)
                args += ["--tls-cert", cert, "--tls-key", key]
            self.block = json.loads(self._script(*args, timeout=START_TIMEOUT))
        except BaseException:
            self.stop()
            raise
        finally:
            if certificates:
                shutil.rmtree(certificates, ignore_errors=True)

    def _script(self, *args, timeout=STOP_TIMEOUT):
        try:
            done = subprocess.run([sys.executable, SCRIPT, *args], stdin=subprocess.DEVNULL,
                                  capture_output=True, timeout=timeout, preexec_fn=_die_with_parent)
        except subprocess.TimeoutExpired as err:
            raise GatewayError(f"cluster.py {args[0]} did not finish within {timeout}s:\n"
                               + (err.stderr or b"").decode(errors="replace"))
        if done.returncode != 0:
            raise GatewayError(f"cluster.py {args[0]} failed with status {done.returncode}:\n"
                               + done.stderr.decode(errors="replace"))
        return done.stdout.decode()

    def stop(self):
        """Ends every daemon and removes the cluster's directory."""
        _running.discard(self)
        if self.dir is None:
            return
        try:
            if os.path.exists(os.path.join(self.dir, cluster_script.STATE)):
                self._script("stop", self.dir)
        finally:
            shutil.rmtree(self.dir, ignore_errors=True)
            self.dir = None

    def stop_gateway(self, kill=False):
        """Ends the gateway alone (kill: SIGKILL, as a crash would); the cluster stays."""
        self._script("stop-gateway", self.dir, *(["--kill"] if kill else []))

    def start_gateway(self):
        """Starts the gateway again in the same directory, on the same port(s)."""
        self.block = json.loads(self._script("start-gateway", self.dir, timeout=START_TIMEOUT))

    def freeze_gateway(self):
        """Stops the gateway's process (SIGSTOP): the kernel still accepts connections and
        takes in what is sent, but nothing is read or answered."""
        os.kill(self.pids["rgw"], signal.SIGSTOP)

    # --- what a test needs ---

    @property
    def port(self):
        return self.block["port"]

    @property
    def tls_port(self):
        return self.block["tls_port"]

    @property
    def endpoint(self):
        """Path-style: http://127.0.0.1:PORT."""
        return self.block["endpoint"]

    @property
    def tls_endpoint(self):
        return self.block["tls_endpoint"]

    @property
    def ca_file(self):
        return self.block["ca_file"]

    @property
    def access_key(self):
        return self.block["access_key"]

    @property
    def secret_key(self):
        return self.block["secret_key"]

    @property
    def pids(self):
        return self.block["pids"]

    def log_mark(self):
        """A position in the gateway's log, for `requests_since`."""
        return self._settled_log_end()

    def requests_since(self, mark):
        """The requests the gateway answered after `mark` was taken, as (user, method,
        target, status); the user is "-" or "anonymous" for a request that was not
        authenticated. The probes of the start script and the harness (GET "/?...") are
        left out."""
        end = self._settled_log_end()
        with open(self.block["gateway_log"], "rb") as f:
            f.seek(mark)
            text = f.read(end - mark).decode(errors="replace")
        return [(m[1], m[2], m[3], int(m[4])) for m in ACCESS_LINE.finditer(text)
                if not m[3].startswith("/?")]

    def _settled_log_end(self):
        """The end of the gateway's log once every request answered so far is in it. The
        gateway logs from a thread of its own, and writes a request's access line just after
        its answer: this sends an unsigned request of its own (a fence) and waits until the
        log holds it and an access line for every request that was started."""
        target = "/?%s=%d" % (FENCE, next(_fences))
        connection = http.client.HTTPConnection("127.0.0.1", self.port, timeout=30)
        try:
            connection.request("GET", target)
            connection.getresponse().read()
        finally:
            connection.close()
        fence = re.compile(rb'"GET %s HTTP/1\.1" \d+ [^\n]*\n' % re.escape(target.encode()))
        deadline = time.monotonic() + FENCE_TIMEOUT
        while True:
            with open(self.block["gateway_log"], "rb") as f:
                log = f.read()
            found = fence.search(log)
            if found and log.count(STARTED) <= len(ACCESS_LINE.findall(log.decode(errors="replace"))):
                return found.end()
            if time.monotonic() > deadline:
                raise GatewayError(f"the gateway's log did not settle within {FENCE_TIMEOUT}s")
            time.sleep(0.01)

    # --- requests, signed with the test keys ---

    def _connection(self, tls):
        if tls:
            context = ssl.create_default_context(cafile=self.ca_file)
            return http.client.HTTPSConnection("127.0.0.1", self.tls_port, context=context,
                                               timeout=120)
        return http.client.HTTPConnection("127.0.0.1", self.port, timeout=120)

    def open(self, method, bucket, key=None, body=b"", headers=None, tls=False):
        """Sends one request (path-style); gives (connection, response) with the body unread."""
        path = object_path(bucket, key)
        headers = dict(headers or {})
        headers.setdefault("Date", http_date())
        headers["Authorization"] = f"AWS {self.access_key}:{sign(self.secret_key, method, path, headers)}"
        connection = self._connection(tls)
        try:
            connection.request(method, path, body=body, headers=headers)
            return connection, connection.getresponse()
        except BaseException:
            connection.close()
            raise

    def request(self, method, bucket, key=None, body=b"", headers=None, tls=False):
        """Sends one request; gives (status, headers, body)."""
        connection, response = self.open(method, bucket, key, body, headers, tls)
        try:
            return response.status, dict(response.getheaders()), response.read()
        finally:
            connection.close()

    def create_bucket(self, bucket):
        status, _, body = self.request("PUT", bucket)
        if status != 200:
            raise GatewayError(f"PUT bucket {bucket}: status {status}: {body.decode(errors='replace')}")
        return bucket

    def get(self, bucket, key):
        """The stored bytes and the response headers of an object."""
        status, headers, body = self.request("GET", bucket, key)
        if status != 200:
            raise GatewayError(f"GET {bucket}/{key}: status {status}: {body.decode(errors='replace')}")
        return body, headers

    def digest(self, bucket, key):
        """(size, MD5 hex, response headers) of an object, read as a stream."""
        connection, response = self.open("GET", bucket, key)
        try:
            if response.status != 200:
                raise GatewayError(f"GET {bucket}/{key}: status {response.status}")
            md5 = hashlib.md5()
            size = 0
            while chunk := response.read(1 << 20):
                md5.update(chunk)
                size += len(chunk)
            return size, md5.hexdigest(), dict(response.getheaders())
        finally:
            connection.close()

    def keys(self, bucket):
        """The keys in a bucket, in the gateway's order; raises GatewayError when the bucket
        cannot be listed."""
        status, _, body = self.request("GET", bucket)
        if status != 200:
            raise GatewayError(f"listing {bucket}: status {status}: {body.decode(errors='replace')}")
        root = ET.fromstring(body)
        return [element.text for element in root.iter() if element.tag.rsplit("}", 1)[-1] == "Key"]


def queued_bytes(port):
    """The bytes that arrived on connections to 127.0.0.1:`port` and were not read yet
    (/proc/net/tcp: established sockets of that local port, their receive queues)."""
    total = 0
    with open("/proc/net/tcp") as f:
        next(f)
        for line in f:
            fields = line.split()
            local, state, queues = fields[1], fields[3], fields[4]
            if state == "01" and int(local.rsplit(":", 1)[1], 16) == port:
                total += int(queues.split(":")[1], 16)
    return total


class Program:
    """The built program started in a project's directory and left running, with the
    environment that support.Project.run gives it; its output goes to files, so that a test
    can watch it meanwhile, and `wait` gives the run and its resource usage."""

    def __init__(self, test, project, env):
        full_env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "LANG": "C.UTF-8"}
        for name in ("ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"):
            if name in os.environ:
                full_env[name] = os.environ[name]
        full_env.update(env)
        self._stdout = tempfile.TemporaryFile()
        self._stderr = tempfile.TemporaryFile()
        self.process = subprocess.Popen([BIN], cwd=project.root, env=full_env,
                                        stdin=subprocess.DEVNULL, stdout=self._stdout,
                                        stderr=self._stderr, preexec_fn=_die_with_parent)
        self.rusage = None
        test.addCleanup(self._end)

    def output(self):
        """What the program printed so far."""
        self._stdout.seek(0)
        return self._stdout.read().decode("utf-8", "surrogateescape")

    def running(self):
        return self.process.returncode is None and is_running(self.process.pid)

    def wait(self, timeout):
        """Waits for the program to exit (killing it after `timeout` seconds); gives its Run.
        `rusage` is then the program's resource usage (ru_maxrss: peak memory in KiB)."""
        deadline = time.monotonic() + timeout
        while True:
            pid, status, rusage = os.wait4(self.process.pid, os.WNOHANG)
            if pid:
                break
            if time.monotonic() > deadline:
                self._end()
                raise AssertionError(f"the program did not finish within {timeout}s; "
                                     f"it printed:\n{self.output()}")
            time.sleep(0.02)
        self.process.returncode = os.waitstatus_to_exitcode(status)
        self.rusage = rusage
        self._stderr.seek(0)
        completed = subprocess.CompletedProcess([BIN], self.process.returncode,
                                                self._stdout_bytes(), self._stderr.read())
        return Run(completed)

    def _stdout_bytes(self):
        self._stdout.seek(0)
        return self._stdout.read()

    def _end(self):
        if self.process.returncode is None:
            self.process.kill()
            self.process.wait()
        self._stdout.close()
        self._stderr.close()


@atexit.register
def _stop_all():
    for gateway in list(_running):
        gateway.stop()


def main(argv=None):
    """Reads from a running cluster, for scripts:
    rgw.py --block FILE list BUCKET | get BUCKET KEY OUTPUT"""
    parser = argparse.ArgumentParser(description=main.__doc__)
    parser.add_argument("--block", required=True, help="the block printed by cluster.py start")
    commands = parser.add_subparsers(dest="command", required=True)
    listing = commands.add_parser("list", help="print a bucket's keys, one a line")
    listing.add_argument("bucket")
    get = commands.add_parser("get", help="write an object's bytes to OUTPUT")
    get.add_argument("bucket")
    get.add_argument("key")
    get.add_argument("output")
    args = parser.parse_args(argv)
    gateway = RadosGateway()
    with open(args.block) as f:
        gateway.block = json.load(f)
    try:
        if args.command == "list":
            for key in gateway.keys(args.bucket):
                print(key)
        else:
            with open(args.output, "wb") as f:
                f.write(gateway.get(args.bucket, args.key)[0])
    except (GatewayError, OSError) as err:
        print(f"rgw.py: {err}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
