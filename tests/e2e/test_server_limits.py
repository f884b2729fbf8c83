"""Limits of the real server program that everyday clients run into: how many
connections its listening sockets queue, and how long a command line may be."""

import ftplib
import os
import subprocess
import unittest

from session_policy_support import PolicyTestCase


def system_backlog_limit():
    with open("/proc/sys/net/core/somaxconn") as f:
        return int(f.read())


def listen_queue_size(port):
    """The accept queue's size of the socket listening on the port (ss shows it as Send-Q)."""
    out = subprocess.run(["ss", "-ltnH", "sport = :%d" % port], capture_output=True, text=True, check=True).stdout
    sizes = {int(line.split()[2]) for line in out.splitlines() if line.strip()}
    assert len(sizes) == 1, out
    return sizes.pop()


class ServerLimitsTest(PolicyTestCase):
    def setUp(self):
        srv = self.srv = self.server()
        self.home = srv.home("users/ann")
        srv.account("ann", "pw", self.home, permissions="0000011111")
        srv.start()

    def test_listening_sockets_queue_as_many_connections_as_the_system_allows(self):
        limit = system_backlog_limit()
        for what, port in (("FTP", self.srv.ports[1]), ("administration", self.srv.admin_ports[1]),
                           ("message channel", self.srv.channel_port)):
            with self.subTest(what):
                self.assertEqual(listen_queue_size(port), limit)

    def test_long_command_lines_are_served_and_over_long_ones_answered(self):
        ftp = self.client(self.srv, "ann", "pw")
        # Names of up to 255 bytes, and paths of thousands of bytes.
        path = ""
        for part in ("a" * 255, "b" * 255, "c" * 40):
            path = path + "/" + part if path else part
            self.assertTrue(ftp.sendcmd("MKD " + path).startswith("257 "))
        self.assertGreater(len("MKD " + path), 300)
        deep = path
        while len("CWD " + deep) < 3900:
            deep += "/" + "d" * 200
            self.assertTrue(ftp.sendcmd("MKD " + deep).startswith("257 "))
        self.assertTrue(ftp.cwd(deep).startswith("250 "), deep)
        self.assertTrue(os.path.isdir(os.path.join(self.home, deep)))
        ftp.cwd("/")
        # Longer than 4096 bytes: answered, and the session goes on.
        with self.assertRaises(ftplib.error_perm) as refused:
            ftp.sendcmd("CWD " + "e" * 10000)
        self.assertEqual(str(refused.exception), "500 Command too long")
        self.assertEqual(ftp.pwd(), "/")
        self.assertEqual(sorted(ftp.nlst()), ["a" * 255])


if __name__ == "__main__":
    unittest.main()
