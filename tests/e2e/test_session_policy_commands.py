"""The command filter's own replies, read-only sessions and kicks, against the
real server program."""

import calendar
import ftplib
import io
import os
import re
import socket
import time
import unittest

from dvftpsrv import wait_until
from harness import receive_all, write_shortcut
from session_policy_support import (REMOTE, PolicyTestCase, passive_address, passive_data, read, recorder,
                                    session_prefix, write)

STAMP_2001 = calendar.timegm((2001, 3, 4, 5, 6, 7, 0, 0, 0))
STAMP_2020 = calendar.timegm((2020, 1, 2, 3, 4, 5, 0, 0, 0))


class FilterReplyTest(PolicyTestCase):
    def setUp(self):
        srv = self.srv = self.server({1: {"KickRetries": "1000"}, 2: {"AllowPASV": "0"}})
        home = self.home = srv.home("alice")
        write(os.path.join(home, "a.txt"), b"hello")
        write(os.path.join(home, "empty.txt"), b"")
        write(os.path.join(home, "gone.txt"), b"bye")
        write(os.path.join(home, "old.txt"), b"old")
        write(os.path.join(home, "stamp.txt"), b"stamp")
        write(os.path.join(home, "full", "x.txt"), b"x")
        os.makedirs(os.path.join(home, "sub", "inner"))
        write_shortcut(os.path.join(home, "Link.lnk"), os.path.join(home, "sub"))
        os.utime(os.path.join(home, "stamp.txt"), (STAMP_2001, STAMP_2001))
        srv.account("alice", "pw", home, permissions="0000011111", multi="1")
        srv.start()

    def check(self, c, table):
        for send, expected in table:
            with self.subTest(send=send):
                answer = c.cmd(send)
                if isinstance(expected, re.Pattern):
                    self.assertRegex(answer, expected)
                else:
                    self.assertEqual(answer, expected)

    def test_folder_commands(self):
        c = self.session(self.srv, "alice", "pw")
        self.check(c, [
            ("PWD", '257 "/" is current directory.'),
            ("CWD sub", '250 CWD command successful. "/sub" is current directory.'),
            ("CWD inner", '250 CWD command successful. "/sub/inner" is current directory.'),
            ("XPWD", '257 "/sub/inner" is current directory.'),
            ("CDUP", '250 CWD command successful. "/sub" is current directory.'),
            ("CWD /sub/inner/", '250 CWD command successful. "/sub/inner" is current directory.'),
            ("CWD /", '250 CWD command successful. "/" is current directory.'),
            # At the root, going up is a refused CWD.
            ("CDUP", "550 CWD failed. ..: No permission"),
            ("CWD ..", "550 CWD failed. ..: No permission"),
            ("CWD ../..", "550 CWD failed. ../..: No permission"),
            ("CWD c:\\windows", "550 CWD failed. c:/windows: No permission"),
            ("CWD /nope", "550 CWD failed. Directory /nope is not reachable."),
            ("CWD a.txt", "550 CWD failed. Directory a.txt is not reachable."),
            ("CWD SUB", "550 CWD failed. Directory SUB is not reachable."),  # names keep their case
            ("PWD", '257 "/" is current directory.'),

            ("MKD made", "257 'made': directory created."),
            ("MKD made", "550 'made': file or directory already exists."),
            ("MKD a.txt", "550 'a.txt': file or directory already exists."),
            ("XMKD made/deeper/deepest", "257 'made/deeper/deepest': directory created."),
            ("MKD", "501 Syntax error in parameter."),
            ("MKD ../outside", "550 '../outside': can't create directory."),
            ("MKD c:\\x", "550 'c:/x': can't create directory."),

            ("RMD made/deeper/deepest", "250 'made/deeper/deepest': directory removed."),
            ("RMD made/deeper/deepest", "550 'made/deeper/deepest': no such directory."),
            ("XRMD made/deeper", "250 'made/deeper': directory removed."),
            ("RMD full", "550 'Directory full is not removable': can't remove directory."),
            ("RMD a.txt", "550 'a.txt': no such directory."),
            ("RMD /", "550 'Directory / is not removable': can't remove directory."),
            ("RMD", "501 Syntax error in parameter."),
            ("RMD ../x", "550 Permission denied: rmd."),
            ("XRMD ../x", "550 Permission denied: xrmd."),
        ])
        self.assertTrue(os.path.isdir(os.path.join(self.home, "made")))
        self.assertFalse(os.path.exists(os.path.join(self.home, "made", "deeper")))
        self.assertTrue(os.path.isfile(os.path.join(self.home, "full", "x.txt")))
        self.assertFalse(os.path.exists(os.path.join(self.srv.ftp_base, "outside")))

    def test_file_commands(self):
        c = self.session(self.srv, "alice", "pw")
        set_time = time.strftime("%Y-%m-%d %H:%M:%S", time.localtime(STAMP_2020))
        self.check(c, [
            ("SIZE a.txt", "213 5"),
            ("SIZE /sub/../a.txt", "213 5"),
            ("SIZE empty.txt", "213 0"),
            ("SIZE missing.txt", "550 Command failed: File missing.txt does not exist.."),
            ("SIZE sub", "550 Command failed: File sub not found or empty."),
            ("SIZE", "501 Syntax error in parameter."),
            ("SIZE ../../etc/passwd", "550 Permission denied."),

            ("DELE gone.txt", "250 File 'gone.txt' deleted."),
            ("DELE gone.txt", "550 File 'gone.txt' can't be deleted."),
            ("DELE sub", "550 File 'sub' can't be deleted."),
            ("DELE", "501 Syntax error in parameter."),
            ("DELE c:\\x", "550 File 'c:/x' can't be deleted."),
            ("XDEL ../x", "550 Permission denied: DELE."),
            ("DELE Link.lnk", "550 Permission denied: DELE."),

            ("RNFR old.txt", "350 File exists, ready for destination name."),
            ("RNTO a.txt", "553 'a.txt': file already exists."),
            ("RNFR old.txt", "350 File exists, ready for destination name."),
            ("RNTO new.txt", "250 File 'old.txt' renamed to 'new.txt'."),
            ("RNTO again.txt", "503 Bad sequence of commands."),
            ("RNFR missing.txt", "550 Cannot RNFR."),
            ("RNFR", "501 Syntax error is parameter."),
            ("RNFR c:\\x", "550 Wrong parameters: RNFR."),
            ("RNFR /", "550 '/': can't be renamed."),
            ("RNFR new.txt", "350 File exists, ready for destination name."),
            ("RNTO evil.lnk", "553 Cannot RNTO."),
            ("RNTO ../outside.txt", "550 Cannot RNTO."),
            ("RNTO", "501 Syntax error in parameter."),
            ("RNTO c:\\x", "553 Wrong parameters: RNTO."),
            ("RNFR sub/inner", "350 File exists, ready for destination name."),
            ("RNTO sub/moved", "250 File 'inner' renamed to 'moved'."),
            ("RNFR new.txt", "350 File exists, ready for destination name."),
            ("RNTO nodir/x.txt", "550 File 'new.txt' can't be renamed."),

            # One word asks for the time, two set it.
            ("MDTM stamp.txt", "213 20010304050607"),
            ("MDTM 20200102030405 stamp.txt", "299 stamp.txt date/time set to " + set_time),
            ("MDTM stamp.txt", "213 20200102030405"),
            ("MDTM missing.txt", "550 'missing.txt': no such file or directory."),
            ("MDTM 20200102030405 missing.txt", "550 'missing.txt': no such file or directory."),
            ("MDTM", "550 Wrong number of parameters - expected 2."),
            ("MDTM ../../etc/passwd", "550 Permission denied."),
            ("MDTM 20200102030405 ../../etc/passwd", "550 Permission denied."),
            ("STOR ../../x.txt", "550 Cannot STOR. ../../x.txt Access Denied."),

            ("PASV", re.compile(r"^227 Entering Passive Mode \(127,0,0,1,\d+,\d+\)\.$")),
        ])
        home = self.home
        self.assertFalse(os.path.exists(os.path.join(home, "gone.txt")))
        self.assertEqual(read(os.path.join(home, "new.txt")), b"old")
        self.assertFalse(os.path.exists(os.path.join(home, "old.txt")))
        self.assertTrue(os.path.isdir(os.path.join(home, "sub", "moved")))
        self.assertTrue(os.path.isfile(os.path.join(home, "Link.lnk")))
        self.assertEqual(os.stat(os.path.join(home, "stamp.txt")).st_mtime, STAMP_2020)

    def test_a_rename_target_is_taken_only_right_after_an_accepted_source(self):
        c = self.session(self.srv, "alice", "pw")
        self.check(c, [
            ("RNTO c.txt", "503 Bad sequence of commands."),
            # A refused target uses the source up.
            ("RNFR a.txt", "350 File exists, ready for destination name."),
            ("RNTO ../outside.txt", "550 Cannot RNTO."),
            ("RNTO c.txt", "503 Bad sequence of commands."),
            ("RNFR a.txt", "350 File exists, ready for destination name."),
            ("RNTO empty.txt", "553 'empty.txt': file already exists."),
            ("RNTO c.txt", "503 Bad sequence of commands."),
            # Any other command between them drops the source.
            ("RNFR a.txt", "350 File exists, ready for destination name."),
            ("NOOP", "200 Ok. Parameter was ''."),
            ("RNTO c.txt", "503 Bad sequence of commands."),
            ("RNFR a.txt", "350 File exists, ready for destination name."),
            ("SIZE a.txt", "213 5"),
            ("RNTO c.txt", "503 Bad sequence of commands."),
            # A refused source replaces the one pending.
            ("RNFR a.txt", "350 File exists, ready for destination name."),
            ("RNFR missing.txt", "550 Cannot RNFR."),
            ("RNTO c.txt", "503 Bad sequence of commands."),
            ("RNFR a.txt", "350 File exists, ready for destination name."),
            ("RNFR ../../etc/passwd", "550 Cannot RNFR."),
            ("RNTO c.txt", "503 Bad sequence of commands."),
        ])
        self.assertEqual(read(os.path.join(self.home, "a.txt")), b"hello")
        self.assertFalse(os.path.exists(os.path.join(self.home, "c.txt")))

    def test_what_cannot_be_sent_is_refused_before_the_transfer(self):
        c = self.session(self.srv, "alice", "pw")
        data = passive_data(c, REMOTE)
        self.check(c, [
            ("RETR sub", "550 Cannot RETR. Not a plain file"),
            ("RETR missing.txt", "550 Cannot RETR. No such file or directory"),
            ("RETR ../../etc/passwd", "550 Cannot RETR."),
            ("RETR a.txt", "150 Opening data connection for a.txt."),
        ])
        self.assertEqual(receive_all(data), b"hello")
        self.assertEqual(c.line(), "226 File sent ok")

    def test_a_data_connection_that_cannot_be_opened(self):
        c = self.session(self.srv, "alice", "pw")
        with socket.socket() as s:
            s.bind((REMOTE, 0))
            port = s.getsockname()[1]  # closed again: nobody listens there
        for send in ("LIST", "NLST", "RETR a.txt", "STOR new.txt", "APPE new.txt"):
            with self.subTest(send=send):
                self.assertEqual(c.cmd("PORT 127,0,0,2,%d,%d" % (port // 256, port % 256)),
                                 "200 Port command successful.")
                self.assertRegex(c.cmd(send), r"^150 ")
                self.assertEqual(c.line(), "425 Can't open data connection.")
        self.assertEqual(c.cmd("NOOP"), "200 Ok. Parameter was ''.")

    def test_pasv_denied_by_the_profile(self):
        c = self.session(self.srv, "alice", "pw", profile=2)
        self.assertEqual(c.cmd("PASV"), "500 PASV mode denied.")
        ftp = self.client(self.srv, "alice", "pw", profile=2)
        with self.assertRaisesRegex(ftplib.error_perm, r"^500 PASV mode denied\.$"):
            ftp.nlst()
        ftp.set_pasv(False)
        self.assertIn("a.txt", ftp.nlst())


class ListingRightsTest(PolicyTestCase):
    REFUSED = "550 Wrong parameters or permission denied: LIST/NLST."

    def test_the_listing_checked_is_the_listing_sent(self):
        srv = self.server({1: {"KickRetries": "1000"}})
        home = srv.home("uma")
        drop = srv.home("dropbox")
        write(os.path.join(drop, "someone-elses.txt"), b"private")
        write(os.path.join(home, "mine.txt"), b"mine")
        srv.account("uma", "pw", home, permissions="0000011100", multi="1", aliases=[(drop, "drop", "-w-", False)])
        srv.start()
        c = self.session(srv, "uma", "pw")
        # Option words before or after the path, separated by blanks or a
        # tab: the folder that would be listed is the upload-only one.
        for send in ("NLST drop", "LIST drop", "NLST drop -a", "LIST drop -l", "NLST -a drop", "LIST -la drop",
                     "NLST -a\tdrop", "LIST -l\t drop", "NLST  drop  -a", "LIST /drop/", "NLST -a /drop/*"):
            with self.subTest(send=send):
                self.assertEqual(c.cmd(send), self.REFUSED)
        ftp = self.client(srv, "uma", "pw")
        self.assertEqual(sorted(ftp.nlst("-a")), ["drop", "mine.txt"])
        self.assertEqual(ftp.nlst("mine.txt -a"), ["mine.txt"])
        self.assertEqual(read(os.path.join(drop, "someone-elses.txt")), b"private")


class ShortcutNameTest(PolicyTestCase):
    def test_no_shortcut_file_is_made_under_any_spelling(self):
        srv = self.server({1: {"KickRetries": "1000"}})
        home = srv.home("sam")
        write(os.path.join(home, "payload"), b"shortcut bytes")
        srv.account("sam", "pw", home, permissions="0000011111", multi="1")
        srv.start()
        c = self.session(srv, "sam", "pw")
        for target in ("evil.lnk", "evil.lnk/", "evil.LNK//", "evil.lnk/.", "./evil.lnk/", "sub/../evil.lnk/"):
            with self.subTest(target=target):
                self.assertEqual(c.cmd("RNFR payload"), "350 File exists, ready for destination name.")
                self.assertEqual(c.cmd("RNTO " + target), "553 Cannot RNTO.")
        for target in ("made.lnk", "made.lnk/", "made.Lnk/."):
            with self.subTest(mkd=target):
                self.assertEqual(c.cmd("MKD " + target), "550 '%s': can't create directory." % target)
        ftp = self.client(srv, "sam", "pw")
        for command, target, refusal in (("STOR", "up.lnk/", "553 Permission denied - STOR"),
                                         ("STOR", "up.lnk/.", "553 Permission denied - STOR"),
                                         ("APPE", "up.lnk/", "553 Cannot APPE.")):
            with self.subTest(command=command, target=target), self.assertRaises(ftplib.error_perm) as refused:
                ftp.storbinary("%s %s" % (command, target), io.BytesIO(b"shortcut bytes"))
            self.assertEqual(str(refused.exception), refusal)
        self.assertEqual(sorted(os.listdir(home)), ["payload"])


class SizePatternTest(PolicyTestCase):
    def test_size_of_a_pattern_is_the_first_regular_file_it_finds(self):
        srv = self.server({1: {"KickRetries": "1000"}})
        home = srv.home("zoe")
        many = os.path.join(home, "many")
        os.makedirs(many)
        for i in range(3000):
            with open(os.path.join(many, "f%05d" % i), "wb") as f:
                f.write(b"x" * 7)
        special = os.path.join(home, "special")
        os.makedirs(os.path.join(special, "a-folder"))
        os.mkfifo(os.path.join(special, "b-fifo"))
        os.symlink("/etc/passwd", os.path.join(special, "c-link"))
        write(os.path.join(special, "d-file"), b"12345")
        srv.account("zoe", "pw", home, permissions="0000011111", multi="1")
        srv.start()
        c = self.session(srv, "zoe", "pw")
        self.assertEqual(c.cmd("SIZE many/*"), "213 7")
        self.assertEqual(c.cmd("SIZE many/f0299?"), "213 7")
        self.assertEqual(c.cmd("SIZE many/zz*"), "550 Command failed: File many/zz* does not exist..")
        # Folders, special files and links out of the tree are passed over.
        self.assertEqual(c.cmd("SIZE special/*"), "213 5")
        self.assertEqual(c.cmd("SIZE special/[abc]*"), "550 Command failed: File special/[abc]* does not exist..")
        self.assertEqual(c.cmd("NOOP"), "200 Ok. Parameter was ''.")


class ReadOnlyTest(PolicyTestCase):
    def test_anonymous_and_read_only_accounts_change_nothing(self):
        srv = self.server({1: {"Anonymous": "1", "KickRetries": "1000"}})
        for folder in (srv.home("anonymous"), srv.home("reader")):
            write(os.path.join(folder, "pub.txt"), b"public")
            os.makedirs(os.path.join(folder, "pub"))
        srv.account("reader", "pw", srv.home("reader"), permissions="0000010000", multi="1")
        srv.start()
        for user, password in (("anonymous", "me@example.com"), ("reader", "pw")):
            with self.subTest(user=user):
                folder = srv.home(user)
                before = sorted(os.listdir(folder))
                c = self.session(srv, user, password)
                for send, expected in [
                    ("MKD new", "550 'new': can't create directory."),
                    ("RMD pub", "550 Permission denied: rmd."),
                    ("XRMD pub", "550 Permission denied: xrmd."),
                    ("DELE pub.txt", "550 Permission denied: DELE."),
                    ("RNFR pub.txt", "550 Cannot RNFR."),
                    ("RNTO other.txt", "550 Cannot RNTO."),
                    ("MDTM 20200102030405 pub.txt", "550 Permission denied."),
                    ("SIZE pub.txt", "213 6"),
                    ("CWD pub", '250 CWD command successful. "/pub" is current directory.'),
                ]:
                    with self.subTest(send=send):
                        self.assertEqual(c.cmd(send), expected)
                ftp = self.client(srv, user, password)
                for command, refusal in (("STOR", "550 Permission denied - STOR"), ("APPE", "550 Cannot APPE.")):
                    with self.subTest(command=command), self.assertRaises(ftplib.error_perm) as refused:
                        ftp.storbinary(command + " pub.txt", io.BytesIO(b"changed"))
                    self.assertEqual(str(refused.exception), refusal)
                received = []
                ftp.retrbinary("RETR pub.txt", received.append)
                self.assertEqual(b"".join(received), b"public")
                self.assertEqual(sorted(os.listdir(folder)), before)
                self.assertEqual(read(os.path.join(folder, "pub.txt")), b"public")


class DropFolderTest(PolicyTestCase):
    def upload(self, ftp, command, name, data, rest=None):
        try:
            return ftp.storbinary("%s %s" % (command, name), io.BytesIO(data), rest=rest)
        except ftplib.error_perm as e:
            return str(e)

    def test_what_is_there_is_replaced_appended_or_renamed_only_with_the_delete_right(self):
        srv = self.server({1: {"KickRetries": "1000"}})
        drop = srv.home("dropbox")
        write(os.path.join(drop, "their.txt"), b"theirs")
        home = srv.home("uploader")
        write(os.path.join(home, "mine.txt"), b"mine")
        os.makedirs(os.path.join(home, "sub"))
        # Read, write and make folders, no delete; the drop box only takes uploads.
        srv.account("uploader", "pw", home, permissions="0000011100", aliases=[(drop, "drop", "-w-", False)])
        srv.account("owner", "pw", home, permissions="0000011111")
        srv.start()
        ftp = self.client(srv, "uploader", "pw")
        refused = "550 Permission denied - STOR"
        for command, name, rest, expected in [
            ("STOR", "drop/their.txt", None, refused),
            ("APPE", "drop/their.txt", None, "550 Cannot APPE."),
            ("STOR", "drop/new.txt", None, "226 File received ok"),   # a new name is uploaded as before
            ("STOR", "drop/new.txt", None, refused),                  # once there, it is kept too
            ("STOR", "mine.txt", None, refused),                      # the same rule at home
            ("APPE", "fresh.txt", None, "226 File received ok"),
            ("STOR", "drop/their.txt", 3, refused),
        ]:
            with self.subTest(command=command, name=name, rest=rest):
                self.assertEqual(self.upload(ftp, command, name, b"XX", rest), expected)
        for name in ("drop/their.txt", "mine.txt", "sub"):
            with self.subTest(rename=name):
                self.assertEqual(ftp.sendcmd("NOOP"), "200 Ok. Parameter was ''.")
                with self.assertRaises(ftplib.error_perm) as rename:
                    ftp.rename(name, "renamed")
                self.assertEqual(str(rename.exception), "550 Cannot RNFR.")
        self.assertEqual(read(os.path.join(drop, "their.txt")), b"theirs")
        self.assertEqual(read(os.path.join(drop, "new.txt")), b"XX")
        self.assertEqual(read(os.path.join(home, "mine.txt")), b"mine")
        self.assertEqual(sorted(os.listdir(home)), ["fresh.txt", "mine.txt", "sub"])
        # With the delete right, files and folders are replaced and renamed.
        owner = self.client(srv, "owner", "pw")
        self.assertEqual(self.upload(owner, "STOR", "mine.txt", b"new"), "226 File received ok")
        self.assertEqual(self.upload(owner, "APPE", "mine.txt", b"er"), "226 File received ok")
        self.assertEqual(owner.rename("mine.txt", "kept.txt"), "250 File 'mine.txt' renamed to 'kept.txt'.")
        self.assertEqual(owner.rename("sub", "folder"), "250 File 'sub' renamed to 'folder'.")
        self.assertEqual(read(os.path.join(home, "kept.txt")), b"newer")


    def test_a_new_name_taken_while_the_upload_waits_for_its_data_is_kept(self):
        """An upload checked as a new name whose data connection comes after another session has uploaded the
        name: refused without the delete right, the other file unchanged; with it, replaced as before."""
        srv = self.server({1: {"KickRetries": "1000"}})
        drop = srv.home("dropbox")
        home = srv.home("owner")
        srv.account("uploader", "pw", srv.home("uploader"), permissions="0000011100", multi="1",
                    aliases=[(drop, "dropbox", "-w-", False)])
        srv.account("owner", "pw", home, permissions="0000011111", multi="1")
        srv.start()
        for user, command, folder, name, closing, kept in [
            ("uploader", "STOR", drop, "/dropbox/race60.txt", "550 Cannot STOR. File already exists.", b"B's file"),
            ("uploader", "APPE", drop, "/dropbox/race61.txt", "550 Cannot APPE. File already exists.", b"B's file"),
            ("owner", "STOR", home, "race62.txt", "226 File received ok", b"A's data"),
        ]:
            with self.subTest(user=user, command=command):
                a = self.session(srv, user, "pw")
                address = passive_address(a)
                self.assertTrue(a.cmd("%s %s" % (command, name)).startswith("150 "))
                b = self.client(srv, user, "pw")
                self.assertEqual(b.storbinary("STOR " + name, io.BytesIO(b"B's file")), "226 File received ok")
                with socket.create_connection(address, source_address=(REMOTE, 0)) as data:
                    data.sendall(b"A's data")
                self.assertEqual(a.line(), closing)
                self.assertEqual(read(os.path.join(folder, os.path.basename(name))), kept)
                self.assertEqual(a.cmd("NOOP"), "200 Ok. Parameter was ''.")


class KickTest(PolicyTestCase):
    def kicks(self, srv):
        return self.ini(srv, "KickCtrl.ini").get("KickCtrlList", {}).get(REMOTE + "-Cnt")

    def test_kick_after_kick_retries(self):
        srv = self.server({1: {"KickRetries": "2"}})
        home = srv.home("reader")
        write(os.path.join(home, "pub.txt"), b"public")
        os.makedirs(os.path.join(home, "pub"))
        srv.account("reader", "pw", home, permissions="0000010000", multi="1")
        srv.start()
        c = self.session(srv, "reader", "pw")
        self.assertEqual(c.cmd("MKD new"), "550 'new': can't create directory.")
        self.assertEqual(self.kicks(srv), "1")
        self.assertEqual(c.cmd("DELE pub.txt"), "550 Permission denied: DELE.")
        self.assertEqual(self.kicks(srv), "2")
        # The third refusal passes the limit: closed before its reply.
        c.send("RMD pub\r\n")
        self.assertTrue(c.closed())
        self.assertEqual(c.buf, b"")
        self.assertEqual(self.kicks(srv), "3")
        self.assertLogged(srv, session_prefix(REMOTE, "reader") + r"\| KICKED for multiple abuse attempts\.")
        self.assertTrue(os.path.isdir(os.path.join(home, "pub")))
        # A successful login from the address clears its count.
        c = self.session(srv, "reader", "pw")
        self.assertIsNone(self.kicks(srv))
        self.assertEqual(c.cmd("NOOP"), "200 Ok. Parameter was ''.")

    def test_one_refusal_is_one_kick_step_and_one_kick_one_event(self):
        srv = self.server({1: {"KickRetries": "0"}})
        script, record = recorder(srv, "kicks")
        srv.event(1, 7, 6, "", script + " %%Peer%%")  # "On User Kicked", run a program
        home = srv.home("reader")
        write(os.path.join(home, "pub.txt"), b"public")
        srv.account("reader", "pw", home, permissions="0000010000", multi="1", max="0")
        srv.start()
        kicked = lambda: [line for line in self.day_log(srv) if line.endswith("| KICKED for multiple abuse attempts.")]
        for n, send in enumerate(("DELE pub.txt", "STOR new.txt", "RNTO new.txt"), 1):
            with self.subTest(send=send):
                c = self.session(srv, "reader", "pw")
                if send.startswith("RNTO"):
                    self.assertEqual(c.cmd("RNFR pub.txt"), "550 Cannot RNFR.")  # no kick
                c.send(send + "\r\n")
                self.assertTrue(c.closed(5))
                self.assertEqual(self.kicks(srv), "1")
                self.assertTrue(wait_until(lambda: os.path.exists(record) and read(record).count(b"\n") >= n))
                self.assertEqual(len(kicked()), n)
        # One "KICKED" line each (logged as the event fires), and so one event each.
        self.assertEqual(read(record), b"127.0.0.2\n" * 3)
        self.assertEqual(read(os.path.join(home, "pub.txt")), b"public")

    def test_a_burst_of_refusals_kicks_once_and_nothing_sent_after_the_kick_runs(self):
        srv = self.server({1: {"Anonymous": "1", "KickRetries": "3"}})
        script, record = recorder(srv, "kicks")
        srv.event(1, 7, 6, "", script + " %%Peer%%")  # "On User Kicked", run a program
        os.makedirs(os.path.join(srv.home("anonymous"), "x"))
        home = srv.home("writer")
        write(os.path.join(home, "keep", "y.txt"), b"keep")
        srv.account("writer", "pw", home, multi="1", max="0")  # may make folders, not delete
        srv.start()
        kicked = lambda: [line for line in self.day_log(srv) if line.endswith("| KICKED for multiple abuse attempts.")]
        for n, (user, password, burst) in enumerate([
            ("anonymous", "me@example.com", "RMD x\r\n" * 2000),
            ("writer", "pw", "DELE keep/y.txt\r\n" * 40 + "MKD after_kick_dir\r\n"),
        ], 1):
            with self.subTest(user=user):
                c = self.session(srv, user, password)  # the login clears the address's count
                c.send(burst)  # in one write
                self.assertTrue(c.closed())
                # Once another client's command is logged, the kicked session's lines have all been dealt with.
                other = srv.raw(1)
                self.addCleanup(other.close)
                self.assertTrue(other.line().startswith("220 "))
                self.assertEqual(other.cmd("NOOP after-kick-%d" % n), "200 Ok. Parameter was 'after-kick-%d'." % n)
                self.assertLogged(srv, r".*\| Command: NOOP after-kick-%d" % n)
                self.assertEqual(self.kicks(srv), "4")  # three refusals answered, the fourth kicks
                self.assertEqual(len(kicked()), n)
                self.assertTrue(wait_until(lambda: os.path.exists(record) and read(record).count(b"\n") >= n))
                self.assertEqual(read(record), b"127.0.0.2\n" * n)
        self.assertTrue(os.path.isdir(os.path.join(srv.home("anonymous"), "x")))
        self.assertEqual(sorted(os.listdir(home)), ["keep"])
        self.assertEqual(read(os.path.join(home, "keep", "y.txt")), b"keep")

    def test_what_counts_towards_a_kick(self):
        srv = self.server({1: {"KickRetries": "1000"}, 2: {"KickingOn": "0", "KickRetries": "0"}})
        home = srv.home("reader")
        write(os.path.join(home, "pub.txt"), b"public")
        srv.account("reader", "pw", home, permissions="0000010000", multi="1", max="0")
        srv.account("writer", "pw", srv.home("writer"), permissions="0000011111", multi="1", max="0")
        srv.start()
        reader = self.session(srv, "reader", "pw")
        writer = self.session(srv, "writer", "pw")
        count = 0
        # (session, command, reply, counts)
        for session, send, expected, counts in [
            (reader, "CWD ../..", "550 CWD failed. ../..: No permission", True),
            (reader, "CWD /nope", "550 CWD failed. Directory /nope is not reachable.", False),
            (reader, "MKD x", "550 'x': can't create directory.", True),
            (reader, "RMD x", "550 Permission denied: rmd.", True),
            (reader, "DELE pub.txt", "550 Permission denied: DELE.", True),
            (writer, "DELE missing.txt", "550 File 'missing.txt' can't be deleted.", False),
            (writer, "RNFR missing.txt", "550 Cannot RNFR.", False),
            (writer, "RNTO x.lnk", "553 Cannot RNTO.", True),
            (reader, "LIST ../..", "550 Wrong parameters or permission denied: LIST/NLST.", True),
            (reader, "SIZE missing.txt", "550 Command failed: File missing.txt does not exist..", False),
            (reader, "STOR x.txt", "550 Permission denied - STOR", True),
        ]:
            with self.subTest(send=send):
                self.assertEqual(session.cmd(send), expected)
                count += counts
                self.assertEqual(self.kicks(srv), str(count) if count else None)
        # With kicking off nothing is counted (nor cleared) and nobody is closed.
        c = self.session(srv, "reader", "pw", profile=2)
        for _ in range(3):
            self.assertEqual(c.cmd("MKD x"), "550 'x': can't create directory.")
        self.assertEqual(self.kicks(srv), str(count))
        self.assertEqual(c.cmd("NOOP"), "200 Ok. Parameter was ''.")


if __name__ == "__main__":
    unittest.main()
