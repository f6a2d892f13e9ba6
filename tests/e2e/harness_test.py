"""The harness itself, where a fault of it would make tests fail at random under load: the
scripted fake's counts are complete once it is settled, however late its threads run."""

import socket
import shutil
import tempfile
import unittest

import support
from fake_obs import Reply, serve_for


class FakeServiceSettleTest(unittest.TestCase):
    CLIENTS = 40

    def setUp(self):
        scratch = tempfile.mkdtemp(prefix="uploader-harness-")
        self.addCleanup(shutil.rmtree, scratch, True)
        self.certificate = support.make_certificate(scratch)

    def test_counts_are_complete_once_settled(self):
        # Clients that are gone before the fake has served them: plain connections that
        # send a request and close at once, and TLS connections that give up on the
        # handshake (as a client refusing the certificate does).
        for tls in (False, True):
            with self.subTest(tls=tls):
                server = serve_for(self, [Reply(200)], tls=self.certificate if tls else None)
                for _ in range(self.CLIENTS):
                    with socket.create_connection(("127.0.0.1", server.port)) as client:
                        if tls:
                            client.sendall(b"not a TLS record\r\n")
                        else:
                            client.sendall(b"PUT /b/k HTTP/1.1\r\nContent-Length: 0\r\n\r\n")
                server.settle()
                self.assertEqual(server.connections, self.CLIENTS)
                self.assertEqual(server.handshake_failures, self.CLIENTS if tls else 0)
                self.assertEqual(len(server.requests), 0 if tls else self.CLIENTS)
                self.assertEqual({request.connection for request in server.requests},
                                 set() if tls else set(range(1, self.CLIENTS + 1)))


if __name__ == "__main__":
    unittest.main()
