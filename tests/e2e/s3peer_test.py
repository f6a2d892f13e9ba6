"""The test peer itself: it accepts what a correct Signature Version 2 signer sends (checked
with botocore's signer, independent of ours and of the program's), refuses wrong
signatures, gives stored objects back byte for byte, and refuses to start on an
authentication module that is not the pinned one."""

import os
import shutil
import subprocess
import tempfile
import unittest
import xml.etree.ElementTree as ET

from botocore.auth import HmacV1Auth
from botocore.awsrequest import AWSRequest
from botocore.credentials import Credentials

import s3client
import s3peer
from s3peer import S3Peer

BUCKET = "releases"
ARCHIVE_KEY = "pkg/tarvello-v1.4.0-amd64-linux-test.zip"
# Every byte value, half a megabyte of them.
PAYLOAD = bytes(range(256)) * 2048 + b"end"


def botocore_send(peer, method, key, body=b"", headers=None, secret=s3peer.SECRET_KEY):
    """Sends one request signed by botocore's Signature Version 2 signer, which always signs
    a "Date" header; gives (status, body)."""
    path = s3client.object_path(peer.bucket, key)
    request = AWSRequest(method=method, url=f"{peer.endpoint}{path}", data=body, headers=headers or {})
    HmacV1Auth(Credentials(peer.access_key, secret)).add_auth(request)
    prepared = request.prepare()
    connection = peer.connection()
    try:
        connection.request(method, path, body=body, headers=dict(prepared.headers.items()))
        response = connection.getresponse()
        return response.status, response.read()
    finally:
        connection.close()


def error_code(body):
    return ET.fromstring(body).findtext("Code")


class SignatureTest(unittest.TestCase):
    def test_put_signed_over_date_is_stored_and_reads_back(self):
        keys = [ARCHIVE_KEY, "pkg/with blank.zip", "pkg/ünïcode-€.zip"]
        with S3Peer(BUCKET) as peer:
            for key in keys:
                with self.subTest(key=key):
                    status, body = botocore_send(peer, "PUT", key, PAYLOAD, {"Content-Type": "application/zip"})
                    self.assertEqual(status, 200, body)
                    self.assertEqual(peer.get(key), PAYLOAD)
            self.assertEqual(peer.keys(), sorted(keys))
        self.assertEqual(peer.returncode, 0, "SIGTERM ends the peer cleanly")
        self.assertEqual(peer.later_output, "")

    def test_wrong_secret_is_refused(self):
        with S3Peer(BUCKET) as peer:
            status, body = botocore_send(peer, "PUT", ARCHIVE_KEY, PAYLOAD, {"Content-Type": "application/zip"},
                                         secret="not-the-secret")
            self.assertEqual(status, 403)
            self.assertEqual(error_code(body), "SignatureDoesNotMatch")
            self.assertEqual(peer.keys(), [])
        self.assertEqual(peer.later_output, "", "a refused request leaves no log line")

    def test_date_line_rules(self):
        # The date line holds "Date" unless x-amz-date is sent; then it is empty and
        # x-amz-date is signed among the x-amz- lines. The empty line with only "Date"
        # sent is what the unmended peer wanted; it must be refused now.
        date = s3client.http_date()
        cases = [
            ("Date signed", {"Date": date}, date, 200),
            ("Date sent, empty line signed", {"Date": date}, "", 403),
            ("x-amz-date sent, empty line signed", {"Date": date, "x-amz-date": date}, "", 200),
            ("x-amz-date sent, Date signed", {"Date": date, "x-amz-date": date}, date, 403),
        ]
        with S3Peer(BUCKET) as peer:
            for name, headers, date_line, expected in cases:
                with self.subTest(name):
                    status, body = self.put_signed_with_date_line(peer, headers, date_line)
                    self.assertEqual(status, expected, body)
                    if expected == 403:
                        self.assertEqual(error_code(body), "SignatureDoesNotMatch")

    def put_signed_with_date_line(self, peer, headers, date_line):
        path = s3client.object_path(peer.bucket, ARCHIVE_KEY)
        amz = [f"x-amz-date:{headers['x-amz-date']}"] if "x-amz-date" in headers else []
        to_sign = "\n".join(["PUT", "", "application/zip", date_line, *amz, path])
        signature = s3client.sign_string(peer.secret_key, to_sign)
        headers = dict(headers, **{"Content-Type": "application/zip",
                                   "Authorization": f"AWS {peer.access_key}:{signature}"})
        connection = peer.connection()
        try:
            connection.request("PUT", path, body=b"x", headers=headers)
            response = connection.getresponse()
            return response.status, response.read()
        finally:
            connection.close()

    def test_own_key_pair(self):
        with S3Peer(BUCKET, access_key="AKIAUPLOADERTEST0001", secret_key="s3cr3t" * 6 + "ab") as peer:
            status, body = botocore_send(peer, "PUT", ARCHIVE_KEY, b"zip", {"Content-Type": "application/zip"},
                                         secret=peer.secret_key)
            self.assertEqual(status, 200, body)
            self.assertEqual(peer.get(ARCHIVE_KEY), b"zip")
            peer.access_key = s3peer.ACCESS_KEY
            status, body = botocore_send(peer, "PUT", ARCHIVE_KEY, b"zip", secret=s3peer.SECRET_KEY)
            self.assertEqual((status, error_code(body)), (403, "InvalidAccessKeyId"))

    def test_tls(self):
        with S3Peer(BUCKET, tls=True) as peer:
            self.assertTrue(peer.endpoint.startswith("https://127.0.0.1:"))
            status, body = botocore_send(peer, "PUT", ARCHIVE_KEY, PAYLOAD, {"Content-Type": "application/zip"})
            self.assertEqual(status, 200, body)
            self.assertEqual(peer.get(ARCHIVE_KEY), PAYLOAD)


class WrapperTest(unittest.TestCase):
    def setUp(self):
        self.scratch = tempfile.mkdtemp(prefix="uploader-s3peer-test-")
        self.addCleanup(shutil.rmtree, self.scratch, True)

    def start(self, auth_source):
        """Runs the wrapper on the given module source; stops it again if it started."""
        command = s3peer.peer_command("--dir", os.path.join(self.scratch, "data"), "--bucket", BUCKET,
                                      "--auth-source", auth_source)
        process = subprocess.Popen(command, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                   stderr=subprocess.PIPE)
        first_line = process.stdout.readline().decode()
        if first_line:
            process.terminate()
        stdout, stderr = process.communicate(timeout=30)
        return process.returncode, first_line + stdout.decode(), stderr.decode()

    def test_only_the_pinned_auth_module_is_loaded(self):
        original = os.path.join(s3peer.PEER_DIR, "node_modules", "s3rver", "lib", "middleware",
                                "authentication.js")
        with open(original, "rb") as f:
            source = f.read()
        changed = source.replace(b"timestamp: undefined,", b"timestamp: ctx.get('Date'),")
        self.assertNotEqual(changed, source)
        cases = [("pinned copy", source, 0), ("changed copy", changed, 1), ("one byte more", source + b"\n", 1)]
        for name, content, expected in cases:
            with self.subTest(name):
                copy = os.path.join(self.scratch, "authentication.js")
                with open(copy, "wb") as f:
                    f.write(content)
                rc, stdout, stderr = self.start(copy)
                self.assertEqual(rc, expected, stderr)
                if expected == 0:
                    self.assertRegex(stdout, r"^listening \d+\n$")
                    self.assertEqual(stderr, "")
                else:
                    self.assertEqual(stdout, "")
                    self.assertIn("refusing to start", stderr)
                    self.assertIn("not the authentication module of s3rver 3.7.1", stderr)

    def test_missing_install_is_named(self):
        saved = s3peer.PEER_DIR
        s3peer.PEER_DIR = self.scratch
        self.addCleanup(setattr, s3peer, "PEER_DIR", saved)
        with self.assertRaisesRegex(s3peer.PeerError, "run scripts/install-deps.sh"):
            S3Peer(BUCKET).start()


if __name__ == "__main__":
    unittest.main()
