"""Limits of the real server program that everyday clients run into: how many
connections its listening sockets queue, how long a command line may be, and
what a client hears when the server has no descriptor left for it."""

import ftplib
import os
import resource
import subprocess
import unittest

from dvftpsrv import wait_until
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


class OutOfDescriptorsTest(PolicyTestCase):
    LIMIT = 128

    def setUp(self):
        srv = self.srv = self.server()
        srv.account("ann", "pw", srv.home("users/ann"), permissions="0000011111", multi="1", max="0")
        # The program raises its own limit only up to this hard one.
        srv.preexec = lambda: resource.setrlimit(resource.RLIMIT_NOFILE, (self.LIMIT, self.LIMIT))
        srv.start()

    def logs_in_once_served_again(self, logged_in):
        # The server may still be answering 421 while it takes in the closes of the crowd that left.
        try:
            logged_in.append(self.client(self.srv, "ann", "pw"))
            return True
        except ftplib.error_temp as e:
            if not str(e).startswith("421 "):
                raise
            return False
        except EOFError:
            self.fail("closed without a reply; the server %s" %
                      ("is running" if self.srv.proc.poll() is None else "has ended"))

    def test_a_new_client_hears_421_while_the_server_is_out_of_descriptors_and_is_served_once_freed(self):
        held = []
        try:
            # Clients come until one is told that the server is full (the server keeps a descriptor in
            # reserve for that): it hears it and is let go at once, as is every client after it, rather
            # than waiting unanswered in the listen queue.
            first = []
            for _ in range(self.LIMIT + 5):
                c = self.srv.raw(1)
                held.append(c)
                first.append(c.line())
                if not first[-1].startswith("220 "):
                    break
            self.assertEqual(first[-1], "421 Too many users connected.", first)
            self.assertTrue(held[-1].closed())
            with self.srv.raw(1) as c:
                self.assertEqual(c.line(), "421 Too many users connected.")
                self.assertTrue(c.closed())
        finally:
            for c in held:
                c.close()
        # Once the connections are gone, new clients are served again.
        logged_in = []
        self.assertTrue(wait_until(lambda: self.logs_in_once_served_again(logged_in)))
        self.assertTrue(logged_in[0].voidcmd("NOOP").startswith("200 "))


if __name__ == "__main__":
    unittest.main()
