"""Data connections of the engine: uploads, downloads, listings, resume and abort."""

import ftplib
import hashlib
import io
import os
import re
import socket
import subprocess
import time
import unittest

from dvftpsrv import wait_until
from harness import PATIENCE, ServerProcess, abort_download, receive_all

EMPTY, SMALL, LARGE = b"", os.urandom(1000), os.urandom(5 * 1024 * 1024 + 17)


def digest(data):
    return hashlib.sha256(data).hexdigest()


class TransferTestCase(unittest.TestCase):
    def setUp(self):
        self.srv = ServerProcess.minimal_ftpd(user="ann", password="pw")
        self.srv.start()
        self.addCleanup(self.srv.stop)

    def ftp(self, passive=True):
        ftp = self.srv.ftp()
        ftp.set_pasv(passive)
        self.addCleanup(ftp.close)
        return ftp

    def download(self, ftp, name, rest=None):
        out = io.BytesIO()
        reply = ftp.retrbinary("RETR " + name, out.write, rest=rest)
        return reply, out.getvalue()

    def raw_session(self):
        c = self.srv.raw()
        self.addCleanup(c.close)
        self.assertEqual(c.line(), "220 minimal-ftpd ready.")
        self.assertEqual(c.cmd("USER ann"), "331 Password required for ann.")
        self.assertEqual(c.cmd("PASS pw"), "230 User ann logged in.")
        return c

    def active_data(self, c):
        """A listener of ours, named to the server with PORT."""
        listener = socket.create_server(("127.0.0.1", 0))
        self.addCleanup(listener.close)
        port = listener.getsockname()[1]
        self.assertEqual(c.cmd("PORT 127,0,0,1,%d,%d" % (port // 256, port % 256)), "200 Port command successful.")
        return listener

    def passive_data(self, c, source="127.0.0.1"):
        reply = c.cmd("PASV")
        m = re.fullmatch(r"227 Entering Passive Mode \((\d+),(\d+),(\d+),(\d+),(\d+),(\d+)\)\.", reply)
        self.assertIsNotNone(m, reply)
        h = ".".join(m.groups()[:4])
        self.assertEqual(h, "127.0.0.1")
        port = int(m.group(5)) * 256 + int(m.group(6))
        return socket.create_connection((h, port), timeout=PATIENCE, source_address=(source, 0))


class RoundTripTest(TransferTestCase):
    def test_ftplib_passive_and_active(self):
        for passive in (True, False):
            ftp = self.ftp(passive)
            for label, data in (("empty", EMPTY), ("small", SMALL), ("large", LARGE)):
                with self.subTest(passive=passive, size=label):
                    name = "%s-%s.bin" % (label, passive)
                    self.assertEqual(ftp.storbinary("STOR " + name, io.BytesIO(data)), "226 File received ok")
                    self.assertEqual(digest(self.srv.read_file(name)), digest(data))
                    reply, back = self.download(ftp, name)
                    self.assertEqual(reply, "226 File sent ok")
                    self.assertEqual(digest(back), digest(data))

    def test_curl_passive_and_active(self):
        src = os.path.join(self.srv.base, "src.bin")
        with open(src, "wb") as f:
            f.write(LARGE)
        for mode in ([], ["--ftp-port", "127.0.0.1"]):
            with self.subTest(mode=mode):
                url = "ftp://127.0.0.1:%d/curl.bin" % self.srv.port
                up = subprocess.run(["curl", "-sS", "--max-time", "60", "-u", "ann:pw", "-T", src, url] + mode,
                                    capture_output=True, text=True)
                self.assertEqual(up.returncode, 0, up.stderr)
                self.assertEqual(digest(self.srv.read_file("curl.bin")), digest(LARGE))
                down = subprocess.run(["curl", "-sS", "--max-time", "60", "-u", "ann:pw", url] + mode,
                                      capture_output=True)
                self.assertEqual(down.returncode, 0, down.stderr)
                self.assertEqual(digest(down.stdout), digest(LARGE))

    def test_lftp_put_get_and_list(self):
        src = os.path.join(self.srv.base, "lftp-src.bin")
        with open(src, "wb") as f:
            f.write(LARGE)
        out = os.path.join(self.srv.base, "lftp-out.bin")
        script = ("set cmd:fail-exit yes; set net:max-retries 1; set net:timeout 20; "
                  "set ftp:passive-mode on; put %s -o up.bin; get up.bin -o %s; "
                  "set ftp:passive-mode off; get up.bin -o %s.active; cls -1; bye" % (src, out, out))
        run = subprocess.run(["lftp", "-u", "ann,pw", "-p", str(self.srv.port), "-e", script, "127.0.0.1"],
                             capture_output=True, text=True, timeout=120)
        self.assertEqual(run.returncode, 0, run.stderr)
        self.assertEqual(digest(self.srv.read_file("up.bin")), digest(LARGE))
        for path in (out, out + ".active"):
            with open(path, "rb") as f:
                self.assertEqual(digest(f.read()), digest(LARGE))
        self.assertIn("up.bin", run.stdout.split())


class ResumeTest(TransferTestCase):
    def test_rest_and_appe_uploads(self):
        ftp = self.ftp()
        self.srv.write_file("r.bin", b"A" * 300)
        # REST 100 + STOR keeps the first 100 bytes and leaves no old tail.
        self.assertEqual(ftp.storbinary("STOR r.bin", io.BytesIO(b"B" * 50), rest=100), "226 File received ok")
        self.assertEqual(self.srv.read_file("r.bin"), b"A" * 100 + b"B" * 50)
        # APPE adds to the end; its 150 reply names the offset.
        ftp.sendcmd("TYPE I")
        conn = ftp.transfercmd("APPE r.bin")
        self.assertEqual(ftp.lastresp, "150")
        conn.sendall(b"C" * 10)
        conn.close()
        self.assertEqual(ftp.voidresp(), "226 File received ok")
        self.assertEqual(self.srv.read_file("r.bin"), b"A" * 100 + b"B" * 50 + b"C" * 10)
        # APPE of a missing file creates it.
        self.assertEqual(ftp.storbinary("APPE new.bin", io.BytesIO(SMALL)), "226 File received ok")
        self.assertEqual(self.srv.read_file("new.bin"), SMALL)

    def test_appe_reply_and_rest_replies(self):
        c = self.raw_session()
        self.srv.write_file("a.txt", b"12345")
        data = self.passive_data(c)
        self.assertEqual(c.cmd("APPE a.txt"), '150 APPE supported.  Ready to append file "a.txt" at offset 5.')
        data.sendall(b"678")
        data.close()
        self.assertEqual(c.line(), "226 File received ok")
        self.assertEqual(self.srv.read_file("a.txt"), b"12345678")
        for send, expected in (
            ("REST 100", "350 REST supported. Ready to resume at byte offset 100."),
            ("REST -5", "501 Required byte offset parameter bad or missing."),
            ("REST abc", "501 Syntax error in parameter: abc."),
            ("REST 0", "350 REST supported. Ready to resume at byte offset 0."),
        ):
            self.assertEqual(c.cmd(send), expected)

    def test_rest_downloads(self):
        self.srv.write_file("big.bin", LARGE)
        ftp = self.ftp()
        reply, back = self.download(ftp, "big.bin", rest=100)
        self.assertEqual(reply, "226 File sent ok")
        self.assertEqual(digest(back), digest(LARGE[100:]))
        # The offset applies to one transfer only.
        reply, back = self.download(ftp, "big.bin")
        self.assertEqual(digest(back), digest(LARGE))
        out = os.path.join(self.srv.base, "partial.bin")
        with open(out, "wb") as f:
            f.write(LARGE[:12345])
        run = subprocess.run(["curl", "-sS", "--max-time", "60", "-u", "ann:pw", "-C", "-", "-o", out,
                              "ftp://127.0.0.1:%d/big.bin" % self.srv.port], capture_output=True, text=True)
        self.assertEqual(run.returncode, 0, run.stderr)
        with open(out, "rb") as f:
            self.assertEqual(digest(f.read()), digest(LARGE))


class ListingTest(TransferTestCase):
    def listing_lines(self, ftp, cmd):
        lines = []
        ftp.retrlines(cmd, lines.append)
        return lines

    def expected_line(self, path, folder=False, read_only=False):
        """The engine's line for an entry of the served folder, built here from its status."""
        name = os.path.basename(path)
        st = os.stat(self.srv.path(path))
        mode = list("drwxrwxrwx" if folder else "-rw-rw-rw-")
        if read_only:
            mode[2] = mode[5] = mode[8] = "-"
        if not folder and os.path.splitext(name)[1].upper() in (".EXE", ".COM", ".BAT"):
            mode[3] = mode[6] = mode[9] = "x"
        t = time.localtime(st.st_mtime)
        month = time.strftime("%b", t)
        when = ("%5d" % t.tm_year) if t.tm_year != time.localtime().tm_year else "%02d:%02d" % (t.tm_hour, t.tm_min)
        size = 0 if folder else st.st_size
        return "".join(mode) + "   1 ftp      ftp  " + "%11d " % size + "%s %02d " % (month, t.tm_mday) + when + " " + name

    def test_list_and_nlst_lines(self):
        self.srv.write_file("new.txt", b"x" * 1234)
        self.srv.write_file("old.exe", b"y" * 10)
        os.utime(self.srv.path("old.exe"), (946782245, 946782245))  # 2000-01-02
        self.srv.write_file("locked.dat", b"z")
        os.chmod(self.srv.path("locked.dat"), 0o444)
        self.srv.write_file(".hidden", b"h")
        os.mkdir(self.srv.path("sub"))
        os.mkdir(self.srv.path("sub/inner"))
        os.mkdir(self.srv.path("ro"))
        os.chmod(self.srv.path("ro"), 0o555)
        self.srv.write_file("sub/a.txt", b"a")
        self.srv.write_file("sub/b.log", b"b")
        ftp = self.ftp()
        # Folders carry their execute bits; "." and ".." are never listed.
        everything = [
            self.expected_line("locked.dat", read_only=True),
            self.expected_line("new.txt"),
            self.expected_line("old.exe"),
            self.expected_line("ro", folder=True, read_only=True),
            self.expected_line("sub", folder=True),
        ]
        self.assertEqual(self.listing_lines(ftp, "LIST"), everything)
        self.assertTrue(everything[3].startswith("dr-xr-xr-x "), everything[3])
        self.assertTrue(everything[4].startswith("drwxrwxrwx "), everything[4])
        # Hidden entries have no LIST line but are named by NLST.
        self.assertEqual(ftp.nlst(), [".hidden", "locked.dat", "new.txt", "old.exe", "ro", "sub"])
        self.assertEqual(self.listing_lines(ftp, "LIST *.txt"), [self.expected_line("new.txt")])
        # A folder lists its entries, with or without a trailing '/'.
        sub = [self.expected_line("sub/a.txt"), self.expected_line("sub/b.log"),
               self.expected_line("sub/inner", folder=True)]
        self.assertEqual(self.listing_lines(ftp, "LIST sub/"), sub)
        self.assertEqual(self.listing_lines(ftp, "LIST sub"), sub)
        # An empty folder lists nothing; a name or pattern that finds nothing says so.
        self.assertEqual(self.listing_lines(ftp, "LIST sub/inner"), [])
        self.assertEqual(self.listing_lines(ftp, "LIST nothing*"), ["/nothing* not found"])
        self.assertEqual(ftp.nlst("nothing"), ["/nothing not found"])

    def test_option_words_are_never_names(self):
        self.srv.write_file("a.txt", b"a")
        os.mkdir(self.srv.path("sub"))
        self.srv.write_file("sub/b.txt", b"b")
        ftp = self.ftp()
        top = self.listing_lines(ftp, "LIST")
        self.assertEqual(len(top), 2)
        for options in ("-a", "-la", "-l", "-R", "-latr", "-lhid", "-A -l", "-aL"):
            with self.subTest(options=options):
                self.assertEqual(self.listing_lines(ftp, "LIST " + options), top)
                self.assertEqual(ftp.nlst(options), ["a.txt", "sub"])
                self.assertEqual(self.listing_lines(ftp, "LIST %s sub" % options), [self.expected_line("sub/b.txt")])
        self.assertEqual(self.listing_lines(ftp, "LIST sub -la"), [self.expected_line("sub/b.txt")])

    def test_nlst_names_keep_the_folder_part_the_client_wrote(self):
        os.makedirs(self.srv.path("sub", "deeper"))
        for name in ("sub/a.txt", "sub/b.txt", "sub/c.log", "sub/deeper/d.txt", "top.txt"):
            self.srv.write_file(name, name.encode())
        ftp = self.ftp()
        self.assertEqual(ftp.nlst("sub/*.txt"), ["sub/a.txt", "sub/b.txt"])
        self.assertEqual(ftp.nlst("sub/*"), ["sub/a.txt", "sub/b.txt", "sub/c.log", "sub/deeper"])
        self.assertEqual(ftp.nlst("sub"), ["sub/a.txt", "sub/b.txt", "sub/c.log", "sub/deeper"])
        self.assertEqual(ftp.nlst("sub/deeper/"), ["sub/deeper/d.txt"])
        self.assertEqual(ftp.nlst("/sub/deeper/*"), ["/sub/deeper/d.txt"])
        self.assertEqual(ftp.nlst("*.txt"), ["top.txt"])
        ftp.cwd("sub")
        self.assertEqual(ftp.nlst("../sub/c*"), ["../sub/c.log"])
        self.assertEqual(ftp.nlst(), ["a.txt", "b.txt", "c.log", "deeper"])
        # Each name NLST gives is one a client can fetch as it stands.
        for name in ftp.nlst("deeper"):
            out = io.BytesIO()
            ftp.retrbinary("RETR " + name, out.write)
            self.assertEqual(out.getvalue(), b"sub/deeper/d.txt")

    def test_links_leading_outside_list_as_empty_files_of_their_own_date(self):
        outside = os.path.join(self.srv.base, "outside")
        os.mkdir(outside)
        with open(os.path.join(outside, "secret.txt"), "wb") as f:
            f.write(b"S" * 4321)
        os.symlink(outside, self.srv.path("escape"))
        os.symlink(os.path.join(outside, "secret.txt"), self.srv.path("leak.txt"))
        os.symlink(os.path.join(outside, "none"), self.srv.path("dangling"))
        os.mkdir(self.srv.path("in"))
        os.symlink(self.srv.path("in"), self.srv.path("inlink"))
        old = time.mktime((2001, 3, 4, 5, 6, 0, 0, 0, -1))
        for name in ("escape", "leak.txt", "dangling", "inlink"):
            os.utime(self.srv.path(name), (old, old), follow_symlinks=False)
        ftp = self.ftp()
        self.assertEqual(self.listing_lines(ftp, "LIST"), [
            "-rw-rw-rw-   1 ftp      ftp            0 Mar 04  2001 dangling",
            "-rw-rw-rw-   1 ftp      ftp            0 Mar 04  2001 escape",
            self.expected_line("in", folder=True),
            self.expected_line("in", folder=True)[:-2] + "inlink",  # a link inside is followed
            "-rw-rw-rw-   1 ftp      ftp            0 Mar 04  2001 leak.txt",
        ])
        self.assertEqual(self.listing_lines(ftp, "LIST leak*"),
                         ["-rw-rw-rw-   1 ftp      ftp            0 Mar 04  2001 leak.txt"])


class AbortAndSecurityTest(TransferTestCase):
    def test_abor_during_download_and_upload(self):
        self.srv.write_file("huge.bin", os.urandom(64 * 1024 * 1024))
        c = self.raw_session()
        data = self.passive_data(c)
        self.assertEqual(c.cmd("RETR huge.bin"), "150 Opening data connection for huge.bin.")
        self.assertTrue(data.recv(65536))
        c.sock.send(b"ABOR\r\n", socket.MSG_OOB)  # as ftplib sends it
        self.assertEqual(c.line(), "426 Cannot RETR. Transfer cancelled by client")
        self.assertEqual(c.line(), "226 ABOR command successful.")
        data.close()
        self.assertEqual(c.cmd("ABOR"), "225 ABOR command successful.")  # nothing running

        data = self.passive_data(c)
        self.assertEqual(c.cmd("STOR up.bin"), "150 Opening data connection for up.bin.")
        data.sendall(b"u" * 1000)
        # The upload is under way: its first bytes have reached the file.
        self.assertTrue(wait_until(lambda: os.path.exists(self.srv.path("up.bin")) and
                                   os.path.getsize(self.srv.path("up.bin")) == 1000), os.listdir(self.srv.root))
        self.assertEqual(c.cmd("ABOR"), "426 Connection closed; Transfer cancelled by client.")
        self.assertEqual(c.line(), "226 ABOR command successful.")
        data.close()
        self.assertEqual(c.cmd("NOOP"), "200 Ok. Parameter was ''.")

    def test_abor_cancels_a_transfer_that_waits_for_its_passive_connection(self):
        self.srv.write_file("f.bin", os.urandom(100000))
        c = self.raw_session()
        for command, closing in (("RETR f.bin", "426 Cannot RETR. Transfer cancelled by client"),
                                 ("STOR up.bin", "426 Connection closed; Transfer cancelled by client."),
                                 ("LIST", "426 Cannot LIST. Transfer cancelled by client")):
            with self.subTest(command=command):
                m = re.search(r"\((\d+),(\d+),(\d+),(\d+),(\d+),(\d+)\)", c.cmd("PASV"))
                port = int(m.group(5)) * 256 + int(m.group(6))
                self.assertTrue(c.cmd(command).startswith("150 "))
                self.assertEqual(c.cmd("ABOR"), closing)
                self.assertEqual(c.line(), "226 ABOR command successful.")
                # The client connects after all: nothing moves any more.
                try:
                    data = socket.create_connection(("127.0.0.1", port), timeout=PATIENCE)
                    try:
                        data.sendall(b"late bytes")
                        got = receive_all(data)
                    except (ConnectionResetError, BrokenPipeError):
                        got = b""
                    data.close()
                except ConnectionRefusedError:
                    got = b""
                self.assertEqual(got, b"")
                self.assertEqual(c.cmd("NOOP"), "200 Ok. Parameter was ''.")
        self.assertFalse(os.path.exists(self.srv.path("up.bin")))

    def test_abor_with_no_transfer_pending_answers_only_itself(self):
        self.srv.write_file("f.txt", b"data")
        c = self.raw_session()
        data = self.passive_data(c)
        self.assertEqual(c.cmd("RETR f.txt"), "150 Opening data connection for f.txt.")
        self.assertEqual(receive_all(data), b"data")
        data.close()
        self.assertEqual(c.line(), "226 File sent ok")
        # A passive connection is open, but no transfer command came for it.
        data = self.passive_data(c)
        c.send("ABOR\r\nNOOP\r\n")  # pipelined: each reply belongs to its command
        self.assertEqual(c.line(), "225 ABOR command successful.")
        self.assertEqual(c.line(), "200 Ok. Parameter was ''.")
        try:
            self.assertEqual(receive_all(data), b"")  # ABOR closed it
        except ConnectionResetError:
            pass
        data.close()
        c.send("ABOR\r\nNOOP\r\n")
        self.assertEqual([c.line(), c.line()], ["225 ABOR command successful.", "200 Ok. Parameter was ''."])
        data = self.passive_data(c)
        self.assertEqual(c.cmd("RETR f.txt"), "150 Opening data connection for f.txt.")
        self.assertEqual(receive_all(data), b"data")
        data.close()
        self.assertEqual(c.line(), "226 File sent ok")

    def test_port_is_checked(self):
        c = self.raw_session()
        for send, expected in (
            ("PORT 10,0,0,5,4,1", "501 Invalid PORT command. address is not the client's"),
            ("PORT 127,0,0,2,4,1", "501 Invalid PORT command. address is not the client's"),
            ("PORT 127,0,0,1,300,1", "501 Invalid PORT command. number out of range"),
            ("PORT 127,0,0,1,0,0", "501 Invalid PORT command. port out of range"),
            ("PORT 10.0.0.5,4,1", "501 Invalid PORT command. unexpected char"),
            # Exactly six numbers, no sign; no port of the client's own services (below 1024).
            ("PORT 127,0,0,1,+4,1", "501 Invalid PORT command. unexpected char"),
            ("PORT +127,0,0,1,4,1", "501 Invalid PORT command. unexpected char"),
            ("PORT 127,0,0,1,4,1,9", "501 Invalid PORT command. six numbers expected"),
            ("PORT 127,0,0,1,4", "501 Invalid PORT command. six numbers expected"),
            ("PORT 127,0,0,1,0,21", "501 Invalid PORT command. port out of range"),
            ("PORT 127,0,0,1,3,255", "501 Invalid PORT command. port out of range"),
        ):
            self.assertEqual(c.cmd(send), expected)
        # A refused PORT leaves the previous target: a listener of ours gets the data.
        self.srv.write_file("p.txt", b"port data")
        listener = self.active_data(c)
        self.assertEqual(c.cmd("PORT 10,0,0,5,4,1"), "501 Invalid PORT command. address is not the client's")
        self.assertEqual(c.cmd("RETR p.txt"), "150 Opening data connection for p.txt.")
        conn, peer = listener.accept()
        self.assertEqual(peer[0], "127.0.0.1")
        self.assertEqual(receive_all(conn), b"port data")
        conn.close()
        self.assertEqual(c.line(), "226 File sent ok")

    def test_port_after_pasv_returns_to_active(self):
        self.srv.write_file("p.txt", b"active again")
        c = self.raw_session()
        self.assertTrue(c.cmd("PASV").startswith("227 "))
        listener = self.active_data(c)
        self.assertEqual(c.cmd("RETR p.txt"), "150 Opening data connection for p.txt.")
        conn, _ = listener.accept()
        self.assertEqual(conn.recv(100), b"active again")
        conn.close()
        self.assertEqual(c.line(), "226 File sent ok")

    def test_passive_connection_from_another_address_is_refused(self):
        self.srv.write_file("p.txt", b"only for the client")
        c = self.raw_session()
        reply = c.cmd("PASV")
        m = re.search(r"\((\d+),(\d+),(\d+),(\d+),(\d+),(\d+)\)", reply)
        port = int(m.group(5)) * 256 + int(m.group(6))
        intruder = socket.create_connection(("127.0.0.1", port), timeout=PATIENCE, source_address=("127.0.0.2", 0))
        try:
            self.assertEqual(intruder.recv(100), b"")  # closed by the server
        except ConnectionResetError:
            pass
        intruder.close()
        data = socket.create_connection(("127.0.0.1", port), timeout=PATIENCE)
        self.assertEqual(c.cmd("RETR p.txt"), "150 Opening data connection for p.txt.")
        self.assertEqual(receive_all(data), b"only for the client")
        data.close()
        self.assertEqual(c.line(), "226 File sent ok")

    def test_a_transfer_command_waits_for_the_running_one(self):
        """PORT and RETR sent during a running active download wait for its closing reply: a client that gives
        up on a stalled download gets that download's failure first, then its later commands are answered in
        order. Nothing of the ended transfers stays open."""
        self.srv.write_file("big.bin", os.urandom(32 * 1024 * 1024))
        fd_folder = "/proc/%d/fd" % self.srv.proc.pid
        c = self.raw_session()
        before = len(os.listdir(fd_folder))
        listener = self.active_data(c)
        self.assertEqual(c.cmd("RETR big.bin"), "150 Opening data connection for big.bin.")
        stalled, _ = listener.accept()  # reads nothing: the download stays running
        listener.close()
        for _ in range(10):
            listener = socket.create_server(("127.0.0.1", 0))
            port = listener.getsockname()[1]
            c.send("PORT 127,0,0,1,%d,%d\r\nRETR big.bin\r\n" % (port // 256, port % 256))
            stalled.close()  # the client gives up on it, data unread: the connection is reset
            self.assertRegex(c.line(), r"^426 Cannot RETR\. Error #\d+$")
            self.assertEqual(c.line(), "200 Port command successful.")
            self.assertEqual(c.line(), "150 Opening data connection for big.bin.")
            stalled, _ = listener.accept()
            listener.close()
        self.assertEqual(c.cmd("ABOR"), "426 Cannot RETR. Transfer cancelled by client")
        self.assertEqual(c.line(), "226 ABOR command successful.")
        stalled.close()
        self.assertEqual(c.cmd("NOOP"), "200 Ok. Parameter was ''.")
        self.assertLessEqual(len(os.listdir(fd_folder)), before)

    def test_a_data_connection_that_cannot_be_opened(self):
        self.srv.write_file("f.txt", b"data")
        c = self.raw_session()
        with socket.socket() as s:
            s.bind(("127.0.0.1", 0))
            port = s.getsockname()[1]  # closed again: nobody listens there
        for send in ("LIST", "NLST", "RETR f.txt", "STOR new.txt", "APPE new.txt"):
            with self.subTest(send=send):
                self.assertEqual(c.cmd("PORT 127,0,0,1,%d,%d" % (port // 256, port % 256)),
                                 "200 Port command successful.")
                self.assertRegex(c.cmd(send), r"^150 ")
                self.assertEqual(c.line(), "425 Can't open data connection.")
        self.assertEqual(c.cmd("NOOP"), "200 Ok. Parameter was ''.")

    def test_a_closing_reply_waiting_for_the_loop_belongs_to_its_own_transfer(self):
        """RETR without a data target, PASV and RETR in one packet: the first
        RETR's failure does not end the second transfer."""
        self.srv.write_file("f.txt", b"second transfer")
        c = self.raw_session()
        c.send(b"RETR f.txt\r\nPASV\r\nRETR f.txt\r\n")
        self.assertEqual(c.line(), "150 Opening data connection for f.txt.")
        self.assertEqual(c.line(), "425 Can't open data connection.")
        reply = c.line()
        m = re.search(r"\((\d+),(\d+),(\d+),(\d+),(\d+),(\d+)\)", reply)
        self.assertIsNotNone(m, reply)
        data = socket.create_connection(("127.0.0.1", int(m.group(5)) * 256 + int(m.group(6))), timeout=PATIENCE)
        self.assertEqual(c.line(), "150 Opening data connection for f.txt.")
        self.assertEqual(receive_all(data), b"second transfer")
        data.close()
        self.assertEqual(c.line(), "226 File sent ok")

    def test_special_files_are_refused_without_holding_the_server(self):
        os.mkfifo(self.srv.path("pipe"))
        os.mkdir(self.srv.path("folder"))
        c = self.raw_session()
        # What cannot be sent is refused before the transfer begins...
        for name in ("pipe", "folder"):
            with self.subTest(name=name):
                self.assertEqual(c.cmd("RETR " + name), "550 Cannot RETR. Not a plain file")
        # ...an upload finds out when it opens the file.
        data = self.passive_data(c)
        self.assertTrue(c.cmd("STOR pipe").startswith("150 "))
        data.sendall(b"x")
        self.assertEqual(c.line(), "426 Connection closed; Not a plain file.")
        data.close()
        other = self.srv.raw()  # the server still serves everyone else
        self.addCleanup(other.close)
        self.assertEqual(other.line(), "220 minimal-ftpd ready.")

    def test_transfers_stay_inside_the_folder_and_fail_once(self):
        c = self.raw_session()
        self.assertEqual(c.cmd("STOR ../escape.bin"), "553 Access Denied.")
        self.assertEqual(c.cmd("RETR ../../etc/passwd"), "550 Cannot RETR.")
        self.assertFalse(os.path.exists(os.path.join(self.srv.base, "escape.bin")))
        data = self.passive_data(c)
        self.assertEqual(c.cmd("RETR missing.bin"), "550 Cannot RETR. No such file or directory")
        self.assertEqual(c.cmd("NOOP"), "200 Ok. Parameter was ''.")
        # The data connection waits for the next transfer.
        self.srv.write_file("late.txt", b"late")
        self.assertEqual(c.cmd("RETR late.txt"), "150 Opening data connection for late.txt.")
        self.assertEqual(receive_all(data), b"late")
        self.assertEqual(c.line(), "226 File sent ok")



class OneReplyPerTransferTest(TransferTestCase):
    """Commands sent while a transfer runs wait for its closing reply, so that each reply answers its own command;
    a transfer that fails or is aborted answers 426."""

    def test_commands_sent_during_a_transfer_wait_for_its_closing_reply(self):
        c = self.raw_session()
        payload = os.urandom(100000)
        data = self.passive_data(c)
        c.send("STOR up.bin\r\nNOOP\r\n")  # a keep-alive before the data
        self.assertEqual(c.line(), "150 Opening data connection for up.bin.")
        data.sendall(payload)
        data.close()
        self.assertEqual(c.line(), "226 File received ok")
        self.assertEqual(c.line(), "200 Ok. Parameter was ''.")
        self.assertEqual(digest(self.srv.read_file("up.bin")), digest(payload))

        data = self.passive_data(c)
        c.send("RETR up.bin\r\nTYPE I\r\nSIZE up.bin\r\n")
        self.assertEqual(c.line(), "150 Opening data connection for up.bin.")
        self.assertEqual(digest(receive_all(data)), digest(payload))
        data.close()
        self.assertEqual([c.line(), c.line(), c.line()], ["226 File sent ok", "200 Type set to I.", "213 100000"])

    def test_a_download_ends_as_the_client_ends_its_data_connection(self):
        """The 226 says the client has the data: it comes once the client has closed its end after the whole
        file, or acknowledged all of it while it keeps its end open; a client that goes before it has taken
        everything gets a 426."""
        self.srv.write_file("small.bin", SMALL)
        self.srv.write_file("large.bin", LARGE)
        c = self.raw_session()
        for name, whole, reset, closing in (
            ("small.bin", True, False, r"226 File sent ok"),  # the end kept open, and the 226 read first
            ("small.bin", True, True, r"226 File sent ok"),
            ("large.bin", False, True, r"426 Cannot RETR\. Error #\d+"),
        ):
            with self.subTest(name=name, whole=whole, reset=reset):
                data = self.passive_data(c)
                self.assertEqual(c.cmd("RETR " + name), "150 Opening data connection for %s." % name)
                if whole:
                    self.assertEqual(digest(receive_all(data)), digest(self.srv.read_file(name)))
                else:
                    self.assertTrue(data.recv(65536))
                if reset:
                    data.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, b"\x01\x00\x00\x00\x00\x00\x00\x00")
                    data.close()
                self.assertRegex(c.line(), "^%s$" % closing)
                data.close()
        self.assertEqual(c.cmd("NOOP"), "200 Ok. Parameter was ''.")

    def test_an_abor_behind_a_waiting_command_ends_the_transfer(self):
        """NOOP then ABOR during a download the client does not read: the ABOR ends the download at once, and
        the replies come in the order of the commands."""
        self.srv.write_file("huge.bin", b"")
        os.truncate(self.srv.path("huge.bin"), 256 * 1024 * 1024)
        c = self.raw_session()
        data = self.passive_data(c)
        self.assertEqual(c.cmd("RETR huge.bin"), "150 Opening data connection for huge.bin.")
        self.assertTrue(data.recv(65536))
        c.send("NOOP\r\nABOR\r\n")
        self.assertEqual([c.line(), c.line(), c.line()], ["426 Cannot RETR. Transfer cancelled by client",
                                                          "200 Ok. Parameter was ''.", "225 ABOR command successful."])
        data.close()

    def test_clients_abort_a_download_and_stay_in_step(self):
        self.srv.write_file("huge.bin", b"")
        os.truncate(self.srv.path("huge.bin"), 256 * 1024 * 1024)  # more than the sockets hold
        self.srv.write_file("small.bin", SMALL)
        # ftplib: abort() reads the download's 426; the ABOR's own 226 follows.
        ftp = self.ftp()
        self.assertEqual(abort_download(ftp, "huge.bin"), ("426 Cannot RETR. Transfer cancelled by client",
                                                           "226 ABOR command successful."))
        self.assertEqual(ftp.voidcmd("NOOP"), "200 Ok. Parameter was ''.")
        self.assertEqual(self.download(ftp, "small.bin"), ("226 File sent ok", SMALL))
        # curl: the first 100 bytes, then ABOR.
        url = "ftp://127.0.0.1:%d/" % self.srv.port
        run = subprocess.run(["curl", "-sS", "--max-time", "60", "-u", "ann:pw", "-r", "0-99", url + "huge.bin"],
                             capture_output=True)
        self.assertEqual(run.returncode, 0, run.stderr)
        self.assertEqual(run.stdout, bytes(100))
        # lftp: a download its reader stops early, then more commands on the same session.
        out = os.path.join(self.srv.base, "lftp-small.bin")
        script = ("set cmd:fail-exit yes; set net:max-retries 1; set net:timeout 20; set ftp:passive-mode on; "
                  "cat huge.bin | head -c 100 >/dev/null; get small.bin -o %s; cls -1; bye" % out)
        run = subprocess.run(["lftp", "-u", "ann,pw", "-p", str(self.srv.port), "-e", script, "127.0.0.1"],
                             capture_output=True, text=True, timeout=120)
        self.assertEqual(run.returncode, 0, run.stderr)
        with open(out, "rb") as f:
            self.assertEqual(f.read(), SMALL)
        self.assertIn("small.bin", run.stdout.split())

if __name__ == "__main__":
    unittest.main()
