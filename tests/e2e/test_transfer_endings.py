"""How transfers end on DvFtpSrv, as everyday clients see it: lftp stays in step after it cuts a download or a
listing short; a QUIT during a transfer gets the transfer's closing reply first, then its 221; a download's 226
comes once the client has the data (aria2c, which reads the 150 and a 226 that arrived with it as one, otherwise
waits out its own 60 s time-out); a data connection that never comes ends its transfer with 425 and the session
goes on; and a client that floods the session behind a waiting transfer, then closes or resets, frees it."""

import os
import re
import socket
import subprocess
import sys
import time
import unittest

from dvftpsrv import wait_until
from harness import PATIENCE, receive_all
from session_policy_support import PolicyTestCase, passive_address, reply, write

HOST = "127.0.0.1"
MEGABYTE = 1024 * 1024
# The QUIT's reply: the profile's goodbye, then the 221 itself.
GOODBYE = ["221-Thank you for your visit.", "221 Goodbye."]


def flood(sock, data):
    """Sends as much of Data as the server lets in (it reads ahead a bounded part only); the bytes sent."""
    sock.setblocking(False)
    sent, stalled = 0, 0
    while sent < len(data) and stalled < 40:
        try:
            sent += sock.send(data[sent:])
            stalled = 0
        except BlockingIOError:
            stalled += 1
            time.sleep(0.05)
    return sent


def sparse(path, size):
    """A file of Size zero bytes that takes no room."""
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.truncate(size)


class TransferEndingsTest(PolicyTestCase):
    PROFILE = {}

    def setUp(self):
        self.srv = self.server({1: dict(self.PROFILE)})
        self.home = self.srv.home("ann")
        self.srv.account("ann", "pw", self.home, permissions="0000011111", multi="1", max="0")
        write(os.path.join(self.home, "small.txt"), b"small file\n")
        self.srv.start()
        self.port = self.srv.ports[1]

    def control(self):
        """A raw control connection from 127.0.0.1, logged in."""
        return self.session(self.srv, "ann", "pw", source=HOST)

    def data(self, control):
        return socket.create_connection(passive_address(control), timeout=PATIENCE)


class LftpInStepTest(TransferEndingsTest):
    def test_lftp_stays_in_step_after_it_cuts_a_transfer_short(self):
        sparse(os.path.join(self.home, "big.bin"), 256 * MEGABYTE)  # more than the sockets hold
        many = os.path.join(self.home, "many")
        os.mkdir(many)
        for i in range(60000):  # a listing of some 4 MB
            open(os.path.join(many, "entry-%06d.txt" % i), "wb").close()
        for cut in ("cat big.bin | head -c 1000 >/dev/null", "ls many | head -n 1 >/dev/null"):
            with self.subTest(cut=cut):
                # The cut command fails (a broken pipe); the next one is what counts.
                script = "set net:max-retries 1; set net:timeout 20; set ftp:passive-mode on; %s; ls small.txt" % cut
                run = subprocess.run(["lftp", "-d", "-u", "ann,pw", "-p", str(self.port), "-e", script, HOST],
                                     capture_output=True, text=True, timeout=2 * PATIENCE)
                self.assertEqual(run.returncode, 0, run.stderr)
                self.assertIn("<--- 426 Cannot %s. Transfer cancelled by client" % ("RETR" if "cat" in cut else "LIST"),
                              run.stderr)
                # lftp takes a 426 whose text holds "ABOR" for the ABOR's reply, falls out of step, waits, and
                # reconnects to go on with PORT.
                self.assertNotIn("server bug", run.stderr)
                self.assertNotIn("Switching passive mode off", run.stderr)
                self.assertEqual(run.stderr.count("<--- 220 "), 1, run.stderr)
                self.assertEqual(run.stdout.split()[-1:], ["small.txt"], run.stdout)


class QuitDuringATransferTest(TransferEndingsTest):
    """RFC 959: a QUIT during a transfer leaves the connection open for the transfer's result, then closes it."""

    def test_quit_1_mb_into_a_200_mb_download_gets_the_whole_file_226_and_221(self):
        size = 200 * MEGABYTE
        sparse(os.path.join(self.home, "big.bin"), size)
        c = self.control()
        data = self.data(c)
        self.assertEqual(c.cmd("RETR big.bin"), "150 Opening data connection for big.bin.")
        received = 0
        while received < MEGABYTE:
            received += len(data.recv(65536))
        c.send("QUIT\r\n")
        while chunk := data.recv(MEGABYTE):
            received += len(chunk)
        data.close()
        self.assertEqual(received, size)
        self.assertEqual([c.line()] + reply(c), ["226 File sent ok"] + GOODBYE)
        self.assertTrue(c.closed())

    def test_quit_during_an_upload_stores_the_whole_file(self):
        payload = os.urandom(20 * MEGABYTE)
        c = self.control()
        data = self.data(c)
        self.assertEqual(c.cmd("STOR up.bin"), "150 Opening data connection for up.bin.")
        data.sendall(payload[:MEGABYTE])
        c.send("QUIT\r\n")
        data.sendall(payload[MEGABYTE:])
        data.close()
        self.assertEqual([c.line()] + reply(c), ["226 File received ok"] + GOODBYE)
        self.assertTrue(c.closed())
        with open(os.path.join(self.home, "up.bin"), "rb") as f:
            self.assertTrue(f.read() == payload, "the stored file differs")

    def test_pasv_list_and_quit_in_one_send_get_the_listing(self):
        c = self.control()
        c.send("PASV\r\nLIST\r\nQUIT\r\n")
        m = re.fullmatch(r"227 Entering Passive Mode \(127,0,0,1,(\d+),(\d+)\)\.", c.line())
        self.assertIsNotNone(m)
        data = socket.create_connection((HOST, int(m.group(1)) * 256 + int(m.group(2))), timeout=PATIENCE)
        listing = receive_all(data).decode()
        data.close()
        self.assertTrue(listing.endswith(" small.txt\r\n"), listing)
        self.assertEqual([c.line(), c.line()] + reply(c),
                         ["150 Opening data connection for directory list.", "226 File sent ok"] + GOODBYE)
        self.assertTrue(c.closed())

    def test_a_script_that_half_closes_after_quit_learns_its_file_arrived(self):
        c = self.control()
        address = passive_address(c)
        c.send("RETR small.txt\r\nQUIT\r\n")
        c.sock.shutdown(socket.SHUT_WR)
        data = socket.create_connection(address, timeout=PATIENCE)
        self.assertEqual(receive_all(data), b"small file\n")
        data.close()
        self.assertEqual([c.line(), c.line()] + reply(c),
                         ["150 Opening data connection for small.txt.", "226 File sent ok"] + GOODBYE)
        self.assertTrue(c.closed())

    def test_abor_still_ends_the_transfer_at_once(self):
        sparse(os.path.join(self.home, "big.bin"), 256 * MEGABYTE)
        c = self.control()
        data = self.data(c)
        self.assertEqual(c.cmd("RETR big.bin"), "150 Opening data connection for big.bin.")
        self.assertTrue(data.recv(65536))
        c.send("QUIT\r\nABOR\r\n")  # the ABOR behind the waiting QUIT ends the download
        self.assertEqual([c.line()] + reply(c), ["426 Cannot RETR. Transfer cancelled by client"] + GOODBYE)
        self.assertTrue(c.closed())
        data.close()


class Aria2cOnABusyMachineTest(TransferEndingsTest):
    def setUp(self):
        super().setUp()
        # A CPU hog on every core: the replies and the data then reach aria2c in whatever grouping the
        # scheduler makes.
        self.hogs = [subprocess.Popen([sys.executable, "-c", "while True: pass"])
                     for _ in range(os.cpu_count() or 2)]
        self.addCleanup(self.stop_hogs)

    def stop_hogs(self):
        for hog in self.hogs:
            hog.kill()
            hog.wait()

    def test_ten_plain_aria2c_downloads_each_end(self):
        target = os.path.join(self.srv.base, "aria2c")
        for i in range(10):
            with self.subTest(run=i):
                name = "small-%d.txt" % i
                # aria2c's own time-out is 60 s: a download that waits it out runs past this deadline.
                run = subprocess.run(["aria2c", "-q", "-d", target, "-o", name,
                                      "ftp://ann:pw@%s:%d/small.txt" % (HOST, self.port)],
                                     capture_output=True, text=True, timeout=PATIENCE)
                self.assertEqual(run.returncode, 0, run.stdout + run.stderr)
                with open(os.path.join(target, name), "rb") as f:
                    self.assertEqual(f.read(), b"small file\n")


class DataConnectionThatNeverComesTest(TransferEndingsTest):
    PROFILE = {"DataConnectSeconds": "1"}  # 60 by default

    def test_pasv_and_retr_without_a_connect_get_425_and_the_session_goes_on(self):
        c = self.control()
        address = passive_address(c)
        c.send("RETR small.txt\r\nNOOP\r\n")  # the NOOP waits for the transfer's reply
        self.assertEqual([c.line(), c.line(), c.line()],
                         ["150 Opening data connection for small.txt.", "425 Can't open data connection.",
                          "200 Ok. Parameter was ''."])
        with self.assertRaises(ConnectionRefusedError):  # the passive port went with the transfer
            socket.create_connection(address, timeout=PATIENCE).close()
        data = self.data(c)  # a transfer after it is served as ever
        self.assertEqual(c.cmd("RETR small.txt"), "150 Opening data connection for small.txt.")
        self.assertEqual(receive_all(data), b"small file\n")
        data.close()
        self.assertEqual(c.line(), "226 File sent ok")


class FloodBehindAWaitingTransferTest(TransferEndingsTest):
    PROFILE = {"KickingOn": "0"}  # the flood's lines are refused commands: no kick may end the session first

    def descriptors(self):
        return len(os.listdir("/proc/%d/fd" % self.srv.proc.pid))

    def open_files(self):
        folder = "/proc/%d/fd" % self.srv.proc.pid
        return sorted(os.readlink(os.path.join(folder, name)) for name in os.listdir(folder))

    def test_a_client_that_closes_or_resets_behind_a_flood_leaves_nothing_open(self):
        first = self.control()  # what the first session opens for good (the day's logs) is open from here on
        first.cmd("QUIT")
        self.assertTrue(first.closed())
        before = self.descriptors()
        for reset in (False, True):
            with self.subTest(reset=reset):
                c = self.control()
                address = passive_address(c)
                self.assertEqual(c.cmd("RETR small.txt"), "150 Opening data connection for small.txt.")
                # Twice what the session reads ahead of empty lines: the rest waits in the system, which holds
                # it whole, so that the client's end reaches the server behind it.
                lines = b"\n" * (64 * 1024)
                self.assertEqual(flood(c.sock, lines), len(lines))
                self.assertGreater(self.descriptors(), before)  # the session, its passive port and its file
                if reset:
                    c.sock.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, b"\x01\x00\x00\x00\x00\x00\x00\x00")
                c.sock.close()
                self.assertTrue(wait_until(lambda: self.descriptors() <= before),
                                "%d descriptors, %d before: %s" % (self.descriptors(), before, self.open_files()))
                with self.assertRaises(ConnectionRefusedError):
                    socket.create_connection(address, timeout=PATIENCE).close()


if __name__ == "__main__":
    unittest.main()
