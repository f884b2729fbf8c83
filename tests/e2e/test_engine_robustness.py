"""The engine under pressure: the process running out of descriptors (new clients hear 421), replies that must
follow the data at once, and passive set-up while closed connections fill the machine's ports."""

import ftplib
import io
import os
import re
import resource
import socket
import struct
import subprocess
import sys
import time
import unittest

from dvftpsrv import wait_until
from harness import PATIENCE, ServerProcess, receive_all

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
            # Clients come one after another until one is told that the server is full: the server keeps a
            # descriptor in reserve for that, so the client hears it and is let go instead of waiting in the
            # listen queue for a descriptor to be freed. So is every client after it.
            first = []
            for _ in range(self.HARD + 5):
                c = srv.raw()
                held.append(c)
                first.append(c.line())
                if first[-1] != BANNER:
                    break
            self.assertEqual(first[-1], "421 Too many users connected.", first)
            self.assertTrue(held[-1].closed())
            self.assertGreater(len(first), self.HARD // 2)  # the sessions before it were served
            for _ in range(3):
                with srv.raw() as c:
                    self.assertEqual(c.line(), "421 Too many users connected.")
                    self.assertTrue(c.closed())
            # Then it waits: the CPU time it uses over two seconds is counted. A loop on the failing accept
            # would take much of them however busy the machine is; a server that waits takes next to none.
            before = cpu_seconds(pid)
            time.sleep(2)
            spent = cpu_seconds(pid) - before
            self.assertLess(spent, 0.3, "the server used %.2f s of CPU while out of descriptors" % spent)
        finally:
            for c in held:
                c.close()
        # Once the sessions are gone, a new client is served without any help.
        self.assertTrue(wait_until(lambda: len(os.listdir("/proc/%d/fd" % pid)) < self.HARD - 5),
                        os.listdir("/proc/%d/fd" % pid))
        c = srv.raw()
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


def segments_sent(sock):
    """The TCP segments a socket has sent so far (tcpi_segs_out of TCP_INFO): data and bare acknowledgements."""
    return struct.unpack_from("I", sock.getsockopt(socket.IPPROTO_TCP, socket.TCP_INFO, 256), 136)[0]


class ReplyLatencyTest(unittest.TestCase):
    def test_the_closing_reply_does_not_wait_for_the_clients_acknowledgement(self):
        """A closing reply held back until the client acknowledges the reply before it (the 150) waits for the
        client's delayed ACK (40 ms and more). Shown by counting the client's segments, not by the clock: a
        226 that finds the client having sent nothing since its RETR was sent while the 150 was still
        unacknowledged. A server that waited could never show one: the acknowledgement it waits for is a
        segment of the client, sent before the 226 can come. The 150 comes on its own (the data connection
        is made only after it); the client's acknowledgement may still come first when the transfer takes
        longer than the client's delay, so a few transfers are tried."""
        srv = ServerProcess.minimal_ftpd(user="ann", password="pw")
        srv.start()
        self.addCleanup(srv.stop)
        content = os.urandom(4096)
        srv.write_file("small.bin", content)
        c = srv.raw()
        self.addCleanup(c.close)
        self.assertEqual(c.line(), BANNER)
        c.cmd("USER ann")
        c.cmd("PASS pw")
        sent_since = []
        for _ in range(50):
            m = re.search(r"\((\d+),(\d+),(\d+),(\d+),(\d+),(\d+)\)", c.cmd("PASV"))
            before = segments_sent(c.sock)
            self.assertEqual(c.cmd("RETR small.bin"), "150 Opening data connection for small.bin.")
            data = socket.create_connection(("127.0.0.1", int(m.group(5)) * 256 + int(m.group(6))),
                                            timeout=PATIENCE)
            self.assertTrue(receive_all(data) == content)
            data.close()
            # The closing reply, looked at before it is read.
            while b"\r\n" not in c.sock.recv(100, socket.MSG_PEEK):
                pass
            sent_since.append(segments_sent(c.sock) - before - 1)  # besides the RETR
            self.assertEqual(c.line(), "226 File sent ok")
            if sent_since[-1] == 0:
                break
        self.assertIn(0, sent_since, "every closing reply followed a segment of the client")

    def test_a_client_that_closes_after_the_226_gets_it_without_the_periodic_look(self):
        """A client may keep its data connection open until the closing reply has come (it reads the data
        to its end, then waits for the 226). The server, which sends the 226 only once the client has the
        data, learns that from the client's acknowledgements, and looks at them as soon as the system
        tells of them, not only now and then: with the pause between the regular looks made an hour long,
        the 226 still comes, in passive and in active mode."""
        srv = ServerProcess.minimal_ftpd(user="ann", password="pw", extra_args=("--delivery-look-ms", "3600000"))
        srv.start()
        self.addCleanup(srv.stop)
        content = os.urandom(100000)
        srv.write_file("file.bin", content)
        ftp = srv.ftp()
        self.addCleanup(ftp.close)
        for passive in (True, False):
            with self.subTest(passive=passive):
                ftp.set_pasv(passive)
                data = ftp.transfercmd("RETR file.bin")
                try:
                    self.assertEqual(receive_all(data), content)
                    self.assertEqual(ftp.voidresp(), "226 File sent ok")
                finally:
                    data.close()
                self.assertEqual(ftp.voidcmd("NOOP"), "200 Ok. Parameter was ''.")


# Set in the child that runs a test inside a network namespace of its own.
IN_OWN_NAMESPACE = "PARVEX_E2E_IN_OWN_NETWORK"


class PassivePortsTest(unittest.TestCase):
    """The server closes a download's data connection first, so the closed connection waits out its time
    (TIME_WAIT, a minute) on the server's side, on the port of the passive listener. Quick passive downloads
    leave many of them. Each test runs in a network namespace of its own (nothing else of the machine on its
    loopback, nothing of it touched)."""

    PORTS = (40000, 40127)
    DOWNLOADS = 3 * (PORTS[1] - PORTS[0] + 1)

    def run_in_own_namespace(self):
        probe = subprocess.run(["unshare", "--net", "true"], capture_output=True, text=True)
        if probe.returncode != 0:
            self.skipTest("this machine refuses a network namespace of the test's own (unshare --net): " +
                          probe.stderr.strip())
        test = "%s.%s.%s" % (type(self).__module__, type(self).__name__, self._testMethodName)
        run = subprocess.run(["unshare", "--net", "--", sys.executable, "-m", "unittest", "-v", test],
                             env=dict(os.environ, **{IN_OWN_NAMESPACE: "1"}),
                             cwd=os.path.dirname(os.path.abspath(__file__)), capture_output=True, text=True,
                             timeout=20 * PATIENCE)
        self.assertEqual(run.returncode, 0, run.stdout + run.stderr)
        self.assertIn(" ok", run.stderr)  # ran, not skipped

    def test_pasv_answers_while_closed_connections_fill_the_ephemeral_range(self):
        """A small ephemeral range, and three times as many downloads as it has ports: the client's own data
        connections start from the same range meanwhile."""
        if os.environ.get(IN_OWN_NAMESPACE) != "1":
            self.run_in_own_namespace()
            return
        subprocess.run(["ip", "link", "set", "lo", "up"], check=True)
        with open("/proc/sys/net/ipv4/ip_local_port_range", "w") as f:
            f.write("%d %d" % self.PORTS)
        srv = ServerProcess.minimal_ftpd(user="ann", password="pw")
        srv.start()
        self.addCleanup(srv.stop)
        content = os.urandom(1000)
        srv.write_file("small.bin", content)
        ftp = srv.ftp()
        self.addCleanup(ftp.close)
        for i in range(self.DOWNLOADS):
            out = io.BytesIO()
            try:
                reply = ftp.retrbinary("RETR small.bin", out.write)
            except (ftplib.Error, OSError) as e:
                self.fail("download %d of %d: %s" % (i + 1, self.DOWNLOADS, e))
            self.assertEqual((reply, out.getvalue()), ("226 File sent ok", content))

    def test_closed_connections_spread_thinly_over_ports_in_no_order(self):
        """With the system's usual range, a thousand downloads leave their closed connections on nearly as many
        ports (listening again on a port means passing all that wait there, so none may gather them), and the
        ports come in no order a client could foretell."""
        if os.environ.get(IN_OWN_NAMESPACE) != "1":
            self.run_in_own_namespace()
            return
        subprocess.run(["ip", "link", "set", "lo", "up"], check=True)
        srv = ServerProcess.minimal_ftpd(user="ann", password="pw")
        srv.start()
        self.addCleanup(srv.stop)
        srv.write_file("small.bin", b"s" * 100)
        ftp = srv.ftp()
        self.addCleanup(ftp.close)
        ftp.voidcmd("TYPE I")
        ports = []
        for _ in range(1000):
            port = ftp.makepasv()[1]
            with socket.create_connection(("127.0.0.1", port), timeout=PATIENCE) as data:
                self.assertTrue(ftp.sendcmd("RETR small.bin").startswith("150 "))
                self.assertEqual(receive_all(data), b"s" * 100)
            self.assertEqual(ftp.voidresp(), "226 File sent ok")
            ports.append(port)
        self.assertGreater(len(set(ports)), 900, ports[:130])
        waiting = time_wait_per_local_port()
        self.assertLessEqual(max(waiting[port] for port in ports), 5, sorted(waiting.items(), key=lambda kv: -kv[1])[:5])


def time_wait_per_local_port():
    """How many closed connections wait out their time (TIME_WAIT) on each local port of this network."""
    counts = {}
    with open("/proc/net/tcp") as table:
        next(table)
        for line in table:
            fields = line.split()
            if fields[3] == "06":
                port = int(fields[1].split(":")[1], 16)
                counts[port] = counts.get(port, 0) + 1
    return counts


if __name__ == "__main__":
    unittest.main()
