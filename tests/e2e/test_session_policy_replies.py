"""Replies in step with the clients, against the real server program: one closing reply per transfer and each
reply for its own command, ABOR as clients expect it, every reply for a client that has closed its sending
side, and the lines of one reply in one piece."""

import os
import re
import socket
import struct
import time
import unittest

from dvftpsrv import wait_until
from harness import abort_download, receive_all
from session_policy_support import REMOTE, PolicyTestCase, passive_data, read, reply


def data_segments_received(sock):
    """The TCP segments with data a socket has received so far (tcpi_data_segs_in of TCP_INFO)."""
    return struct.unpack_from("I", sock.getsockopt(socket.IPPROTO_TCP, socket.TCP_INFO, 256), 152)[0]


class RepliesTest(PolicyTestCase):
    def setUp(self):
        self.srv = self.server()
        self.home = self.srv.home("alice")
        self.srv.account("alice", "pw", self.home, permissions="0000011111", multi="1")
        self.srv.start()

    def transfer_log(self):
        try:
            text = self.srv.log_file("trx%s_1.log" % time.strftime("%Y %m"))
        except FileNotFoundError:
            return []
        return text.split("\r\n")[:-1]

    def test_a_command_during_an_upload_waits_for_its_closing_reply(self):
        c = self.session(self.srv, "alice", "pw")
        payload = os.urandom(100000)
        data = passive_data(c, REMOTE)
        c.send("STOR up.bin\r\nNOOP\r\n")
        self.assertEqual(c.line(), "150 Opening data connection for up.bin.")
        data.sendall(payload)
        data.close()
        self.assertEqual(c.line(), "226 File received ok")
        self.assertEqual(c.line(), "200 Ok. Parameter was ''.")
        self.assertEqual(read(os.path.join(self.home, "up.bin")), payload)
        c.send("QUIT\r\n")
        self.assertEqual(reply(c), ["221-Thank you for your visit.", "221 Goodbye."])  # the profile's goodbye
        lines = self.transfer_log()
        self.assertEqual(len(lines), 1, lines)
        self.assertRegex(lines[0], r"\| Upload \| alice \| %s \| .*/up\.bin \| 100000$" % re.escape(REMOTE))

    def test_ftplib_abort_returns_and_the_session_stays_in_step(self):
        with open(os.path.join(self.home, "huge.bin"), "wb") as f:
            f.truncate(256 * 1024 * 1024)  # more than the sockets hold
        ftp = self.client(self.srv, "alice", "pw")
        self.assertEqual(abort_download(ftp, "huge.bin"), ("426 Cannot RETR. Transfer cancelled by client",
                                                           "226 ABOR command successful."))
        self.assertEqual(ftp.voidcmd("NOOP"), "200 Ok. Parameter was ''.")
        self.assertEqual(ftp.nlst(), ["huge.bin"])

    def test_a_client_that_closes_its_sending_side_gets_every_reply(self):
        """A client that shuts its side down after its last command (as "nc -N" and scripts do): every command
        is answered, a transfer's closing reply included, and then the server closes."""
        def run(commands):
            control = self.srv.raw(1, source=REMOTE)
            self.addCleanup(control.close)
            control.send("".join(command + "\r\n" for command in commands))
            control.sock.shutdown(socket.SHUT_WR)
            return receive_all(control.sock).decode().split("\r\n")

        lines = run(["USER alice", "PASS pw", "MKD made", "QUIT"])
        self.assertIn("230 User alice logged in.", lines)
        self.assertEqual(lines[-4:], ["257 'made': directory created.", "221-Thank you for your visit.", "221 Goodbye.",
                                      ""])
        self.assertTrue(os.path.isdir(os.path.join(self.home, "made")))

        lines = run(["USER alice", "PASS pw"] + ["MKD d%d" % i for i in range(100)])
        self.assertEqual([line for line in lines if line.startswith("257 ")],
                         ["257 'd%d': directory created." % i for i in range(100)])
        self.assertEqual(lines[-1], "")

        with open(os.path.join(self.home, "f.bin"), "wb") as f:
            f.write(b"f" * 300000)
        control = self.session(self.srv, "alice", "pw")
        data = passive_data(control, REMOTE)
        control.send("RETR f.bin\r\nNOOP\r\n")
        control.sock.shutdown(socket.SHUT_WR)
        self.assertEqual(len(receive_all(data)), 300000)
        data.close()
        text = (control.buf + receive_all(control.sock)).decode()
        self.assertEqual(text.split("\r\n"), ["150 Opening data connection for f.bin.", "226 File sent ok",
                                              "200 Ok. Parameter was ''.", ""])

    def test_a_client_that_leaves_while_its_transfer_waits_for_the_data_connection_leaves_no_session(self):
        """A client that closes the control connection after its RETR or STOR without ever opening the data
        connection (as a segmented downloader does with a piece it no longer needs) leaves no session behind:
        the transfer waits a little while for its data connection, then ends, and so does the session. The
        upload that never came writes nothing."""
        with open(os.path.join(self.home, "f.bin"), "wb") as f:
            f.write(b"f" * 1000)
        for command in ("RETR f.bin", "STOR never.bin"):
            control = self.session(self.srv, "alice", "pw")
            self.assertTrue(control.cmd("PASV").startswith("227 "))
            self.assertTrue(control.cmd(command).startswith("150 "))
            control.close()

        def ended():
            return [line for line in self.day_log(self.srv) if "] [alice] [" in line and "| Disconnected." in line]
        self.assertTrue(wait_until(lambda: len(ended()) == 2), "\n".join(self.day_log(self.srv)))
        self.assertFalse(os.path.exists(os.path.join(self.home, "never.bin")))

    def test_the_welcome_after_pass_leaves_in_one_piece(self):
        c = self.srv.raw(1, source=REMOTE)
        self.addCleanup(c.close)
        self.assertTrue(c.line().startswith("220 "))
        self.assertEqual(c.cmd("USER alice"), "331 Password required for alice.")
        before = data_segments_received(c.sock)
        c.send("PASS pw\r\n")
        lines = reply(c)
        self.assertEqual(lines[-1], "230 User alice logged in.")
        self.assertGreater(len(lines), 2, lines)
        self.assertEqual(data_segments_received(c.sock) - before, 1, lines)


if __name__ == "__main__":
    unittest.main()
