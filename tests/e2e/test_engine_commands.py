"""The engine's login, navigation, file and small commands over real connections."""

import datetime
import ftplib
import os
import socket
import subprocess
import time
import unittest

from harness import PATIENCE, ServerProcess


def tcp_queues():
    """The queues of this machine's IPv4 TCP connections, read at once from /proc/net/tcp:
    {(local port, remote port): (bytes sent and not yet taken by the peer, bytes received and not yet read)}
    for the connections between loopback addresses."""
    queues = {}
    with open("/proc/net/tcp") as f:
        for line in f.readlines()[1:]:
            local, remote, _, sizes = line.split()[1:5]
            if local.startswith("0100007F:") and remote.startswith("0100007F:"):
                sent, received = sizes.split(":")
                queues[(int(local[9:], 16), int(remote[9:], 16))] = (int(sent, 16), int(received, 16))
    return queues


class CommandRepliesTest(unittest.TestCase):
    def setUp(self):
        self.srv = ServerProcess.minimal_ftpd(user="tester", password="secret")
        self.srv.start()
        self.addCleanup(self.srv.stop)

    def session(self, login=True):
        c = self.srv.raw()
        self.addCleanup(c.close)
        self.assertEqual(c.line(), "220 minimal-ftpd ready.")
        if login:
            self.assertEqual(c.cmd("USER tester"), "331 Password required for tester.")
            self.assertEqual(c.cmd("PASS secret"), "230 User tester logged in.")
        return c

    def check_replies(self, c, table):
        for send, expected in table:
            with self.subTest(send=send):
                self.assertEqual(c.cmd(send), expected)

    def test_before_login(self):
        c = self.session(login=False)
        long_name = "u" * 40
        self.check_replies(c, [
            ("SYST", "530 Please login with USER and PASS."),
            ("SVER", "530 Please login with USER and PASS."),
            ("MDTM x", "530 Please login with USER and PASS."),
            ("PWD", "530 Please login with USER and PASS."),
            ("NOOP x", "200 Ok. Parameter was 'x'."),
            ("STRU F", "200 Ok. STRU parameter 'F' ignored."),
            ("SKEY abc", '200 Your Key Code: "".'),
            ("PASS secret", "503 Login with USER first."),
            ("USER " + long_name, "331 Password required for " + "u" * 30 + "."),
            ("USER tester", "331 Password required for tester."),
            ("PASS wrong", "530 Login incorrect."),
            ("PASS secret", "503 Login with USER first."),
            ("XYZ", "500 'XYZ': command not understood."),
            ("", "500 '': command not understood."),
            ("%%%", "500 '': command not understood."),
            ("  noop  x", "200 Ok. Parameter was 'x'."),
        ])
        # USER and PASS arriving in one piece are served in order.
        c.send("USER tester\r\nPASS secret\r\n")
        self.assertEqual(c.line(), "331 Password required for tester.")
        self.assertEqual(c.line(), "230 User tester logged in.")

    def test_small_commands_after_login(self):
        c = self.session()
        self.check_replies(c, [
            ("SYST", "215 UNIX Type: L8 Standard"),
            ("TYPE i", "200 Type set to i."),
            ("TYPE A", "200 Type set to A."),
            ("TYPE E", "500 'TYPE E': command not understood."),
            ("SVER", 'Version: "Parvex FTP Service 5.7.0.0"'),
            ("SSEC", "200 Secure Mode is ON."),
            ("PWD", '257 "/" is current directory.'),
            ("XPWD", '257 "/" is current directory.'),
        ])

    def test_folders_and_files(self):
        c = self.session()
        self.srv.write_file("f.txt", b"hello world\n")
        mtime = os.stat(self.srv.path("f.txt")).st_mtime
        utc = datetime.datetime.fromtimestamp(mtime, datetime.timezone.utc)
        mdtm = utc.strftime("%Y%m%d%H%M%S") + ".%03d" % (utc.microsecond // 1000)
        self.check_replies(c, [
            ("MKD sub", "257 '/sub': directory created."),
            ("XMKD sub", "550 '/sub': can't create directory."),
            ("MKD a/b", "550 '/a/b': can't create directory."),
            ("MKD f.txt", "550 '/f.txt': file or directory already exists."),
            ("CWD sub", '250 CWD command successful. "/sub/" is current directory.'),
            ("PWD", '257 "/sub/" is current directory.'),
            ("MKD inner", "257 '/sub/inner': directory created."),
            ("CDUP", '250 CWD command successful. "/" is current directory.'),
            ("CWD nothere", "501 CWD failed. CWD Problem: nothere"),
            ("CWD /sub/inner", '250 CWD command successful. "/sub/inner/" is current directory.'),
            ("CWD /", '250 CWD command successful. "/" is current directory.'),
            ("SIZE f.txt", "213 12"),
            ("SIZE f*", "213 12"),
            ("SIZE nofile", "550 Command failed: File not found."),
            ("SIZE", "501 Syntax error in parameter."),
            ("MDTM f.txt", "213 " + mdtm),
            ("MDTM", "501 Syntax error in MDTM parameter."),
            ("MDTM none", "550 '/none': no such file or directory."),
            ("DELE sub", "550 '/sub': no such file or directory."),
            ("RNFR f.txt", "350 File exists, ready for destination name."),
            ("RNTO g.txt", "250 File '/f.txt' renamed to '/g.txt'."),
            ("RNTO h.txt", "503 Bad sequence of commands."),
            ("RNFR none", "550 '/none': no such file or directory."),
            ("RNFR", "501 Syntax error is parameter."),
            ("RMD g.txt", "550 '/g.txt': can't remove directory."),
            ("RMD sub", "550 '/sub': can't remove directory."),
            ("RMD sub/inner", "250 '/sub/inner': directory removed."),
            ("RMD sub", "250 '/sub': directory removed."),
            ("RMD sub", "550 '/sub': no such directory."),
            ("RMD", "501 Syntax error in parameter."),
            ("DELE g.txt", "250 File '/g.txt' deleted."),
            ("DELE g.txt", "550 '/g.txt': no such file or directory."),
            ("RMD /", "550 '/': can't remove directory."),  # the root stays, also when empty
            ("RMD .", "550 '/': can't remove directory."),
        ])
        self.assertFalse(os.path.exists(self.srv.path("g.txt")))
        self.assertEqual(os.listdir(self.srv.root), [])

    def test_a_rename_target_is_taken_only_right_after_an_accepted_source(self):
        c = self.session()
        self.srv.write_file("a.txt", b"a")
        self.srv.write_file("b.txt", b"b")
        self.check_replies(c, [
            ("RNTO c.txt", "503 Bad sequence of commands."),
            # A refused target uses the source up.
            ("RNFR a.txt", "350 File exists, ready for destination name."),
            ("RNTO b.txt", "553 '/b.txt': file already exists."),
            ("RNTO c.txt", "503 Bad sequence of commands."),
            ("RNFR a.txt", "350 File exists, ready for destination name."),
            ("RNTO nodir/c.txt", "550 File '/a.txt' can't be renamed."),
            ("RNTO c.txt", "503 Bad sequence of commands."),
            # Any other command between them drops the source.
            ("RNFR a.txt", "350 File exists, ready for destination name."),
            ("NOOP", "200 Ok. Parameter was ''."),
            ("RNTO c.txt", "503 Bad sequence of commands."),
            ("RNFR a.txt", "350 File exists, ready for destination name."),
            ("RNFR none", "550 '/none': no such file or directory."),
            ("RNTO c.txt", "503 Bad sequence of commands."),
            ("RNFR a.txt", "350 File exists, ready for destination name."),
            ("RNTO c.txt", "250 File '/a.txt' renamed to '/c.txt'."),
        ])
        self.assertEqual(sorted(os.listdir(self.srv.root)), ["b.txt", "c.txt"])
        self.assertEqual(self.srv.read_file("c.txt"), b"a")

    def test_client_stays_inside_its_folder(self):
        outside = os.path.join(self.srv.base, "outside")
        os.mkdir(outside)
        with open(os.path.join(outside, "secret.txt"), "wb") as f:
            f.write(b"x" * 7)
        os.symlink(outside, self.srv.path("escape"))
        os.symlink(os.path.join(outside, "secret.txt"), self.srv.path("leak"))
        c = self.session()
        self.check_replies(c, [
            ("CWD ..", "501 CWD failed. CWD Problem: .."),
            ("CWD /../..", "501 CWD failed. CWD Problem: /../.."),
            ("CWD escape", "501 CWD failed. CWD Problem: escape"),
            ("SIZE ../outside/secret.txt", "550 Access Denied."),
            ("SIZE escape/secret.txt", "550 Access Denied."),
            ("MDTM /../outside/secret.txt", "550 Access Denied."),
            ("DELE ../outside/secret.txt", "501 Access Denied."),
            ("RMD ../outside", "501 Access Denied."),
            ("RMD esc*", "550 '/esc*': no such directory."),
            ("MKD ../made", "550 '../made': can't create directory."),
            ("MKD escape/made", "550 'escape/made': can't create directory."),
            ("SIZE c:\\x", "501 Invalid file name."),
            ("SIZE c:x", "501 No current dir for 'C:'"),
            # Wildcards find nothing that the name itself may not reach.
            ("SIZE leak", "550 Access Denied."),
            ("SIZE leak*", "550 Command failed: File not found."),
            ("SIZE lea?", "550 Command failed: File not found."),
            ("SIZE *", "550 Command failed: File not found."),
            ("SIZE escape*", "550 Command failed: File not found."),
            ("PWD", '257 "/" is current directory.'),
        ])
        self.assertTrue(os.path.exists(os.path.join(outside, "secret.txt")))
        self.assertFalse(os.path.exists(os.path.join(self.srv.base, "made")))
        self.assertFalse(os.path.exists(os.path.join(outside, "made")))

    def test_names_with_control_characters_are_refused(self):
        c = self.session()
        self.srv.write_file("plain.txt", b"12345")
        for raw, reply in [
            (b"MKD a\rb", "550 'a?b': can't create directory."),
            (b"MKD new\r", "550 'new?': can't create directory."),
            (b"MKD a\x01b", "550 'a\x01b': can't create directory."),
            (b"MKD \x1b[31mred", "550 '\x1b[31mred': can't create directory."),
            (b"MKD del\x7f", "550 'del\x7f': can't create directory."),
            (b"MKD c1\xc2\x85x", "550 'c1\x85x': can't create directory."),
            (b"SIZE plain.txt\r", "501 Invalid file name."),
            (b"STOR up\rload.txt", "553 Invalid file name."),
            (b"RETR plain.txt\x00", "550 Cannot RETR."),
            (b"CWD x\ry", "501 CWD failed. CWD Problem: x?y"),
            (b"DELE plain.txt\x00", "501 Invalid file name."),
            (b"RNFR plain.txt\x00", "501 Invalid file name."),
        ]:
            with self.subTest(raw=raw):
                c.send(raw + b"\r\n")
                self.assertEqual(c.line(), reply)
        self.assertEqual(sorted(os.listdir(self.srv.root)), ["plain.txt"])
        self.assertEqual(c.cmd("SIZE plain.txt"), "213 5")

    def test_no_reply_carries_a_bare_cr_or_a_nul(self):
        c = self.session(login=False)
        c.send(b"USER alice\x00bob\r\n")
        self.assertEqual(c.line(), "331 Password required for alice?bob.")
        c.send(b"NOOP a\rb\x00c\r\n")
        self.assertEqual(c.line(), "200 Ok. Parameter was 'a?b?c'.")
        c.send(b"XYZ\r\x00\r\n")
        self.assertEqual(c.line(), "500 'XYZ': command not understood.")
        # Nothing but complete CR LF lines came: no byte was left over.
        self.assertEqual(c.cmd("NOOP end"), "200 Ok. Parameter was 'end'.")
        self.assertEqual(c.buf, b"")

    def test_line_limits_telnet_and_urgent_data(self):
        c = self.session()
        for size in (300, 4000, 4096):  # bytes with CR LF
            text = "x" * (size - len("NOOP ") - 2)
            self.assertEqual(c.cmd("NOOP " + text), "200 Ok. Parameter was '%s'." % text)
        # Longer lines are answered, the rest of the line is dropped, and the
        # session goes on.
        for size in (4097, 10000, 100000):
            c.send("NOOP " + "y" * (size - len("NOOP ") - 2) + "\r\nNOOP next\r\n")
            self.assertEqual(c.line(), "500 Command too long")
            self.assertEqual(c.line(), "200 Ok. Parameter was 'next'.")
        self.assertEqual(c.cmd("NOOP"), "200 Ok. Parameter was ''.")
        c.send("NOOP lf\n")
        self.assertEqual(c.line(), "200 Ok. Parameter was 'lf'.")
        c.send("NOOP\r\r\n")  # a bare CR never reaches the client
        self.assertEqual(c.line(), "200 Ok. Parameter was '?'.")
        c.send(b"\xff\xf4\xff\xf2NOOP t\r\n")  # IAC IP IAC DM before the command
        self.assertEqual(c.line(), "200 Ok. Parameter was 't'.")
        c.sock.send(b"NOOP\r\n", socket.MSG_OOB)  # the LF travels as urgent data
        self.assertEqual(c.line(), "200 Ok. Parameter was ''.")

    def test_a_client_that_never_reads_its_replies_is_held_back(self):
        """Commands are not read while many replies wait for the client, so
        such a client cannot make the server queue replies without end."""
        def resident_kib():
            with open("/proc/%d/status" % self.srv.proc.pid) as f:
                return next(int(l.split()[1]) for l in f if l.startswith("VmRSS:"))

        # A server of its own whose memory tells only what it keeps: without
        # the sanitizer's quarantine of freed memory, which would add the churn
        # of every command served.
        self.srv.stop()
        options = ":".join(filter(None, [os.environ.get("ASAN_OPTIONS"), "quarantine_size_mb=0"]))
        self.srv = ServerProcess.minimal_ftpd(user="tester", password="secret",
                                              extra_env={"ASAN_OPTIONS": options})
        self.srv.start()
        self.addCleanup(self.srv.stop)
        c = self.session(login=False)
        before = resident_kib()
        c.sock.setblocking(False)
        chunk = (b"NOOP " + b"p" * 110 + b"\r\n") * 1000  # each reply is longer than its command
        client_port = c.sock.getsockname()[1]

        def taken_by_server():
            queues = tcp_queues()
            return sent - queues[(client_port, self.srv.port)][0] - queues[(self.srv.port, client_port)][1]

        # Sends until the connection takes no more, then looks whether the server still reads: the bytes it
        # has taken stay the same while it serves another client from start to end (its loop turns many
        # times meanwhile, and a server that read this connection would take more of them).
        sent, held_back = 0, False
        while sent < 30 * 1024 * 1024 and not held_back:
            try:
                sent += c.sock.send(chunk)
                continue
            except BlockingIOError:
                pass
            taken = taken_by_server()
            other = self.srv.raw()
            self.assertEqual(other.line(), "220 minimal-ftpd ready.")
            self.assertEqual(other.cmd("NOOP"), "200 Ok. Parameter was ''.")
            other.close()
            held_back = taken_by_server() == taken
        self.assertTrue(held_back, "the server read all %d bytes sent" % sent)
        grown = resident_kib() - before
        # Answering everything sent into memory would take more than was sent.
        self.assertLess(grown, 12 * 1024, "server grew by %d KiB for %d bytes sent" % (grown, sent))
        other = self.srv.raw()  # everyone else is still served
        self.addCleanup(other.close)
        self.assertEqual(other.line(), "220 minimal-ftpd ready.")
        c.sock.close()

    def test_quit_and_over_close_the_session(self):
        c = self.session(login=False)
        self.assertEqual(c.cmd("QUIT"), "221 Goodbye.")
        self.assertTrue(c.closed())
        c = self.session()
        self.assertEqual(c.cmd("OVER"), "500 Command too long")
        self.assertTrue(c.closed())


class MaxClientsTest(unittest.TestCase):
    def test_third_client_is_turned_away(self):
        with ServerProcess.minimal_ftpd(extra_args=["--max-clients", "2"]) as srv:
            first, second = srv.raw(), srv.raw()
            self.assertEqual(first.line(), "220 minimal-ftpd ready.")
            self.assertEqual(second.line(), "220 minimal-ftpd ready.")
            third = srv.raw()
            self.assertEqual(third.line(), "421 Too many users connected.")
            self.assertTrue(third.closed())
            self.assertEqual(first.cmd("QUIT"), "221 Goodbye.")
            self.assertTrue(first.closed())
            # The freed place is taken by the next client.
            deadline = time.monotonic() + PATIENCE
            while True:
                fourth = srv.raw()
                if fourth.line() == "220 minimal-ftpd ready." or time.monotonic() > deadline:
                    break
                fourth.close()
            self.assertEqual(fourth.cmd("NOOP"), "200 Ok. Parameter was ''.")
            for c in (first, second, third, fourth):
                c.close()


class ClientProgramsTest(unittest.TestCase):
    def test_ftplib_session(self):
        with ServerProcess.minimal_ftpd(user="ann", password="pw") as srv:
            ftp = srv.ftp()
            self.addCleanup(ftp.close)
            self.assertEqual(ftp.getwelcome(), "220 minimal-ftpd ready.")
            self.assertEqual(ftp.pwd(), "/")
            ftp.mkd("docs")
            self.assertTrue(os.path.isdir(srv.path("docs")))
            ftp.cwd("docs")
            self.assertEqual(ftp.pwd(), "/docs/")
            srv.write_file("docs/r.bin", b"\0" * 1000)
            self.assertEqual(ftp.size("r.bin"), 1000)
            ftp.rename("r.bin", "s.bin")
            ftp.delete("s.bin")
            ftp.cwd("..")
            ftp.rmd("docs")
            self.assertEqual(os.listdir(srv.root), [])
            self.assertEqual(ftp.quit(), "221 Goodbye.")
            refused = srv.ftp(login=False)
            with self.assertRaises(ftplib.error_perm):
                refused.login("ann", "bad")
            refused.close()

    def test_curl_login_and_commands(self):
        with ServerProcess.minimal_ftpd(user="ann", password="pw") as srv:
            url = "ftp://127.0.0.1:%d/" % srv.port
            ok = subprocess.run(["curl", "-sS", "-u", "ann:pw", "-Q", "MKD made", "-Q", "NOOP", url,
                                 "--max-time", "20", "-o", "/dev/null"],
                                capture_output=True, text=True)
            self.assertTrue(os.path.isdir(srv.path("made")), ok.stderr)
            bad = subprocess.run(["curl", "-sS", "-u", "ann:nope", url, "--max-time", "20"],
                                 capture_output=True, text=True)
            self.assertEqual(bad.returncode, 67, bad.stderr)  # login denied


if __name__ == "__main__":
    unittest.main()
