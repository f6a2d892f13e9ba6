"""Signature Version 2 and a small client of signed requests, independent of the program's
own signer: what the tests use to compute the Authorization a request must carry and to
read back, list and create what the test peers (s3rver, the RADOS Gateway) store.

    client = SignedClient("127.0.0.1", port, access_key, secret_key, error=PeerError)
    client.keys("releases")                    # the keys in a bucket
    client.get("releases", "pkg/a.zip")        # (bytes, response headers)

It imports nothing of the harness, so that the scripts in scripts/ can use it too.
"""

import base64
import email.utils
import hashlib
import hmac
import http.client
import ssl
import sys
import urllib.parse
import xml.etree.ElementTree as ET


class RequestError(Exception):
    """A request did not give what was asked (the client's default error)."""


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


def sign_string(secret, text):
    """The Base64 HMAC-SHA1 of a string to sign under the given secret."""
    return base64.b64encode(hmac.new(secret.encode(), text.encode("utf-8"), hashlib.sha1).digest()).decode()


def sign(secret, method, resource, headers):
    """The Signature Version 2 signature of a request under the given secret."""
    return sign_string(secret, string_to_sign(method, resource, headers))


def object_path(bucket, key=None):
    """The path-style request path (and signed resource) of a bucket or an object."""
    path = "/" + bucket
    if key is not None:
        path += "/" + urllib.parse.quote(key, safe="/~")
    return path


class SignedClient:
    """Path-style requests to host:port, signed with one key pair. `ca_file`: HTTPS,
    trusting that certificate only. Failures of `get`, `keys` and `create_bucket` raise
    `error` (a RequestError unless another class is given)."""

    def __init__(self, host, port, access_key, secret_key, ca_file=None, timeout=120,
                 error=RequestError):
        self.host, self.port = host, port
        self.access_key, self.secret_key = access_key, secret_key
        self.ca_file, self.timeout, self.error = ca_file, timeout, error

    def connection(self):
        """A new HTTP(S) connection; HTTPS trusts `ca_file` only."""
        if self.ca_file:
            context = ssl.create_default_context(cafile=self.ca_file)
            return http.client.HTTPSConnection(self.host, self.port, context=context, timeout=self.timeout)
        return http.client.HTTPConnection(self.host, self.port, timeout=self.timeout)

    def open(self, method, bucket, key=None, body=b"", headers=None, query=""):
        """Sends one signed request; gives (connection, response) with the body unread.
        The caller closes the connection."""
        path = object_path(bucket, key)
        headers = dict(headers or {})
        headers.setdefault("Date", http_date())
        headers["Authorization"] = f"AWS {self.access_key}:{sign(self.secret_key, method, path, headers)}"
        connection = self.connection()
        try:
            connection.request(method, path + ("?" + query if query else ""), body=body, headers=headers)
            return connection, connection.getresponse()
        except BaseException:
            connection.close()
            raise

    def request(self, method, bucket, key=None, body=b"", headers=None, query=""):
        """Sends one signed request; gives (status, headers, body)."""
        connection, response = self.open(method, bucket, key, body, headers, query)
        try:
            return response.status, dict(response.getheaders()), response.read()
        finally:
            connection.close()

    def _fail(self, what, status, body):
        raise self.error(f"{what}: status {status}: {body.decode(errors='replace')}")

    def get(self, bucket, key):
        """The stored bytes and the response headers of an object."""
        status, headers, body = self.request("GET", bucket, key)
        if status != 200:
            self._fail(f"GET {bucket}/{key}", status, body)
        return body, headers

    def keys(self, bucket):
        """The keys in a bucket, in the store's order."""
        status, _, body = self.request("GET", bucket)
        if status != 200:
            self._fail(f"listing {bucket}", status, body)
        root = ET.fromstring(body)
        return [element.text for element in root.iter() if element.tag.rsplit("}", 1)[-1] == "Key"]

    def create_bucket(self, bucket):
        """Creates a bucket; gives its name."""
        status, _, body = self.request("PUT", bucket)
        if status != 200:
            self._fail(f"PUT bucket {bucket}", status, body)
        return bucket


def read_command(client, program, command, bucket, key=None, output=None):
    """What the test peers' modules do when run as scripts: `list` prints a bucket's keys,
    one a line; `get` writes an object's bytes to the file `output`. Gives the exit status:
    1, with one line on standard error, when the store does not give what was asked."""
    try:
        if command == "list":
            for name in client.keys(bucket):
                print(name)
        else:
            with open(output, "wb") as f:
                f.write(client.get(bucket, key)[0])
    except (RequestError, client.error, OSError) as err:
        print(f"{program}: {err}", file=sys.stderr)
        return 1
    return 0
