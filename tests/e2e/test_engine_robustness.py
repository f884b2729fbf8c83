"""The engine under pressure: the process running out of descriptors, and replies
that must follow the data at once."""

import os
import re
import resource
import socket
import statistics
import time
import unittest

from harness import ServerProcess, receive_all

BANNER = "220 minimal-ftpd ready."


def cpu_seconds(pid):
    """User and system CPU time the process has used so far."""
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def open_file_limits(pid):
    with open("/proc/%d/limits" % pid) as f:
        for line in f:
            if line.startswith("Max open files"):
                soft, hard = line.split()[3:5]
                return int(soft), int(hard)
    raise AssertionError("no open-file limit in /proc/%d/limits" % pid)


class DescriptorExhaustionTest(unittest.TestCase):
    SOFT, HARD = 32, 64

    def start_server(self):
        srv = ServerProcess.minimal_ftpd(
            user="ann", password="pw",
            preexec_fn=lambda: resource.setrlimit(resource.RLIMIT_NOFILE, (self.SOFT, self.HARD)))
        srv.start()
        self.addCleanup(srv.stop)
        # The server raised its own limit to the hard one.
        self.assertEqual(open_file_limits(srv.proc.pid), (self.HARD, self.HARD))
        return srv

    def exhaust_then_serve_a_new_client(self, srv):
        pid = srv.proc.pid
        held = []
        try:
            for _ in range(100):
                held.append(socket.create_connection((srv.host, srv.port), timeout=10))
            time.sleep(1)  # the server takes what it can and runs out
            before = cpu_seconds(pid)
            time.sleep(2)
            spent = cpu_seconds(pid) - before
            # A loop on the failing accept would take the whole two seconds.
            self.assertLess(spent, 0.3, "the server used %.2f s of CPU while out of descriptors" % spent)
        finally:
            for sock in held:
                sock.close()
        # Once the burst is gone, a new client is served without any help.
        c = srv.raw(timeout=15)
        self.addCleanup(c.close)
        self.assertEqual(c.line(), BANNER)
        self.assertEqual(c.cmd("USER ann"), "331 Password required for ann.")
        self.assertEqual(c.cmd("PASS pw"), "230 User ann logged in.")

    def test_a_burst_before_any_session(self):
        self.exhaust_then_serve_a_new_client(self.start_server())

    def test_a_burst_beside_a_quiet_session(self):
        srv = self.start_server()
        # A session that has been served and then stays quiet while the
        # descriptors are gone (in a build with sanitizers, their type checks
        # need descriptors of their own, so it sends nothing meanwhile).
        ftp = srv.ftp()
        self.addCleanup(ftp.close)
        ftp.nlst()
        self.exhaust_then_serve_a_new_client(srv)
        self.assertEqual(ftp.voidcmd("NOOP"), "200 Ok. Parameter was ''.")
        self.assertEqual(ftp.nlst(), [])


class ReplyLatencyTest(unittest.TestCase):
    def test_the_closing_reply_follows_the_data_at_once(self):
        """A check of function, not a measurement: a closing reply held back until
        the client acknowledges the previous one waits for its delayed ACK (40 ms
        and more); one sent at once arrives within a millisecond or two."""
        srv = ServerProcess.minimal_ftpd(user="ann", password="pw")
        srv.start()
        self.addCleanup(srv.stop)
        srv.write_file("small.bin", os.urandom(4096))
        c = srv.raw()
        self.addCleanup(c.close)
        self.assertEqual(c.line(), BANNER)
        c.cmd("USER ann")
        c.cmd("PASS pw")
        gaps = []
        for _ in range(15):
            m = re.search(r"\((\d+),(\d+),(\d+),(\d+),(\d+),(\d+)\)", c.cmd("PASV"))
            data = socket.create_connection(("127.0.0.1", int(m.group(5)) * 256 + int(m.group(6))), timeout=10)
            self.assertEqual(c.cmd("RETR small.bin"), "150 Opening data connection for small.bin.")
            self.assertEqual(len(receive_all(data)), 4096)
            data_ended = time.monotonic()
            self.assertEqual(c.line(), "226 File sent ok")
            gaps.append(time.monotonic() - data_ended)
            data.close()
        self.assertLess(statistics.median(gaps), 0.025,
                        "closing replies came %s ms after the data" % [round(g * 1000, 1) for g in gaps])


if __name__ == "__main__":
    unittest.main()
