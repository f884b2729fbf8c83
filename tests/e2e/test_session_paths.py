"""Sessions confined by the session path layer, over real connections.

minimal-ftpd serves the accounts of an installation: logins are decided from
the user and group files, every client path is mapped through the account's
home folder, virtual folders and shortcut files, and nothing outside the
home folder and the virtual folders' targets is ever reached.
"""

import ftplib
import io
import os
import time
import unittest

from harness import PATIENCE, ServerProcess, write_shortcut

OLD = time.mktime((2001, 3, 4, 5, 6, 0, 0, 0, -1))


class SessionPathsTest(unittest.TestCase):
    def setUp(self):
        srv = self.srv = ServerProcess.minimal_ftpd_install()
        self.addCleanup(srv.stop)
        base = srv.base
        # alice's home comes from the template: <FTP base>/users/alice.
        self.home = os.path.join(srv.ftp_base, "users", "alice")
        self.outside = os.path.join(base, "outside")
        for folder in ("pub", "Documents"):
            os.makedirs(os.path.join(self.home, folder))
        for folder in (self.outside, os.path.join(base, "music"), os.path.join(base, "shared"),
                       os.path.join(base, "carol")):
            os.makedirs(folder)
        self.write(os.path.join(self.home, "readme.txt"), b"read me\n")
        self.write(os.path.join(self.home, "Documents", "report.txt"), b"the report")
        self.write(os.path.join(base, "music", "song.mp3"), b"la la la")
        self.write(os.path.join(base, "shared", "team.txt"), b"team notes")
        self.write(os.path.join(base, "carol", "old.txt"), b"old")
        self.write(os.path.join(self.outside, "secret.txt"), b"SECRET")
        write_shortcut(os.path.join(self.home, "Docs.lnk"), os.path.join(self.home, "Documents"))
        write_shortcut(os.path.join(self.home, "Out.lnk"), self.outside)
        os.symlink(self.outside, os.path.join(self.home, "pub", "escape"))
        os.symlink(os.path.join(self.outside, "secret.txt"), os.path.join(self.home, "pub", "leak"))
        os.symlink(os.path.join(self.outside, "made-by-client"), os.path.join(self.home, "pub", "dangling"))
        for top in (self.home, os.path.join(base, "music")):
            for folder, names, files in os.walk(top):
                for name in names + files + [""]:
                    os.utime(os.path.join(folder, name), (OLD, OLD), follow_symlinks=False)

        srv.account("alice", "pw", "%%basedir%%/%%User%%",
                    aliases=[(os.path.join(base, "music"), "music", "rw-", False)])
        srv.account("bob", "pw", self.home, blocked=True)
        srv.group("staff", "0000011110", aliases=[(os.path.join(base, "shared"), "shared", "r--", False)])
        srv.account("carol", "pw", os.path.join(base, "carol"), permissions="0000010000", groups="staff")
        srv.start()

    @staticmethod
    def write(path, data):
        with open(path, "wb") as f:
            f.write(data)

    def session(self, user="alice", password="pw"):
        c = self.srv.raw()
        self.addCleanup(c.close)
        self.assertEqual(c.line(), "220 minimal-ftpd ready.")
        self.assertEqual(c.cmd("USER " + user), "331 Password required for %s." % user)
        self.assertEqual(c.cmd("PASS " + password), "230 User %s logged in." % user)
        return c

    def client(self, user="alice"):
        ftp = ftplib.FTP()
        ftp.connect(self.srv.host, self.srv.port, timeout=PATIENCE)
        ftp.login(user, "pw")
        self.addCleanup(ftp.close)
        return ftp

    def check_replies(self, c, table):
        for send, expected in table:
            with self.subTest(send=send):
                self.assertEqual(c.cmd(send), expected)

    def test_logins_are_decided_from_the_user_and_group_files(self):
        for user, password, reply in [
            ("alice", "pw", "230 User alice logged in."),
            ("alice", "wrong", "530 Login incorrect."),
            ("bob", "pw", "530 Login incorrect."),  # blocked
            ("nobody", "pw", "530 Login incorrect."),
            ("carol", "pw", "230 User carol logged in."),
        ]:
            with self.subTest(user=user, password=password):
                with self.srv.raw() as c:
                    c.line()
                    c.cmd("USER " + user)
                    self.assertEqual(c.cmd("PASS " + password), reply)
                    if reply.startswith("230"):
                        self.assertEqual(c.cmd("PWD"), '257 "/" is current directory.')
        # The decision is taken off the loop; commands sent behind PASS wait for it.
        with self.srv.raw() as c:
            c.line()
            c.send("USER alice\r\nPASS pw\r\nCWD /music\r\nPWD\r\n")
            self.assertEqual([c.line() for _ in range(4)], [
                "331 Password required for alice.",
                "230 User alice logged in.",
                '250 CWD command successful. "/music/" is current directory.',
                '257 "/music/" is current directory.',
            ])

    def test_no_client_path_leaves_the_allowed_roots(self):
        c = self.session()
        outside = self.outside
        self.check_replies(c, [
            ("CWD ..", "501 CWD failed. CWD Problem: .."),
            ("CWD /../etc", "501 CWD failed. CWD Problem: /../etc"),
            ("SIZE /../etc/passwd", "550 Access Denied."),
            ("RETR /../etc/passwd", "501 Cannot RETR. /../etc/passwd"),
            # An absolute real path is a path below the home folder.
            ("SIZE %s/secret.txt" % outside, "550 Command failed: File not found."),
            ("CWD %s" % outside, "501 CWD failed. CWD Problem: %s" % outside),
            # A symbolic link inside the home folder that points outside it.
            ("CWD pub/escape", "501 CWD failed. CWD Problem: pub/escape"),
            ("SIZE pub/escape/secret.txt", "550 Access Denied."),
            ("SIZE pub/leak", "550 Access Denied."),
            # A wildcard finds nothing that the name itself may not reach.
            ("SIZE pub/leak*", "550 Command failed: File not found."),
            ("SIZE pub/lea?", "550 Command failed: File not found."),
            ("SIZE /pub/*", "550 Command failed: File not found."),
            ("RETR pub/escape/secret.txt", "501 Cannot RETR. pub/escape/secret.txt"),
            ("STOR pub/dangling", "550 Cannot STOR. pub/dangling Access Denied."),
            # A shortcut that points outside.
            ("CWD Out", "501 CWD failed. CWD Problem: Out"),
            ("SIZE Out->outside/secret.txt", "550 Access Denied."),
            # Backslash-separated names.
            ("SIZE ..\\outside\\secret.txt", "501 Invalid file name."),
            ("CWD ..\\..", "501 CWD failed. CWD Problem: ..\\.."),
            # A virtual folder's own "..".
            ("CWD /music/..", '250 CWD command successful. "/" is current directory.'),
            ("SIZE /music/../../outside/secret.txt", "550 Access Denied."),
            ("CWD /music", '250 CWD command successful. "/music/" is current directory.'),
            ("CWD ../..", "501 CWD failed. CWD Problem: ../.."),
            ("STOR ../../outside/new.txt", "550 Cannot STOR. ../../outside/new.txt Access Denied."),
            ("CWD ..", '250 CWD command successful. "/" is current directory.'),
            # Clients never make shortcut files.
            ("STOR x.lnk", "550 Cannot STOR. x.lnk Shortcut files cannot be written."),
            ("MKD y.LNK", "550 'y.LNK': can't create directory."),
            ("RNFR readme.txt", "350 File exists, ready for destination name."),
            ("RNTO z.lnk", "501 Shortcut files cannot be written."),
            ("PWD", '257 "/" is current directory.'),
        ])
        # A NUL byte inside a name cuts nothing off: the name is refused.
        c.send(b"SIZE readme.txt\x00/../../../outside/secret.txt\r\n")
        self.assertEqual(c.line(), "501 Invalid file name.")
        c.send(b"CWD pub\x00/../../..\r\n")  # no NUL reaches the client either
        self.assertEqual(c.line(), "501 CWD failed. CWD Problem: pub?/../../..")
        self.assertEqual(c.cmd("PWD"), '257 "/" is current directory.')
        self.assertEqual(sorted(os.listdir(outside)), ["secret.txt"])
        self.assertTrue(os.path.exists(os.path.join(self.home, "readme.txt")))

    def test_downloads_through_virtual_folders_and_shortcuts(self):
        ftp = self.client()
        for name, data in [("/music/song.mp3", b"la la la"),
                           ("Docs->Documents/report.txt", b"the report"),
                           ("Docs/report.txt", b"the report")]:
            with self.subTest(name=name):
                got = io.BytesIO()
                ftp.retrbinary("RETR " + name, got.write)
                self.assertEqual(got.getvalue(), data)
        with self.assertRaises(ftplib.error_perm) as refused:
            ftp.retrbinary("RETR Out->outside/secret.txt", lambda b: self.fail("got %r" % b))
        self.assertEqual(str(refused.exception), "501 Cannot RETR. Out->outside/secret.txt")

    def test_listings_show_virtual_folders_and_shortcuts(self):
        ftp = self.client()
        lines = []
        ftp.retrlines("LIST", lines.append)
        self.assertEqual(lines, [
            "drwxrwxrwx   1 ftp      ftp            0 Mar 04  2001 Docs->Documents",
            "drwxrwxrwx   1 ftp      ftp            0 Mar 04  2001 Documents",
            "-rw-rw-rw-   1 ftp      ftp            0 Mar 04  2001 Out->outside",
            "drwxrwxrwx   1 ftp      ftp            0 Mar 04  2001 pub",
            "-rw-rw-rw-   1 ftp      ftp            8 Mar 04  2001 readme.txt",
            "drwxrwxrwx   1 ftp      ftp            0 Mar 04  2001 music",
        ])
        # Option words are never names; the virtual folders come along.
        for options in ("-a", "-la", "-latr"):
            more = []
            ftp.retrlines("LIST " + options, more.append)
            self.assertEqual(more, lines, options)
        self.assertEqual(ftp.nlst(), ["Docs.lnk", "Documents", "Out.lnk", "pub", "readme.txt", "music"])
        # Names of another folder come with the folder part the client wrote.
        self.assertEqual(ftp.nlst("Documents/*.txt"), ["Documents/report.txt"])
        self.assertEqual(ftp.nlst("/music"), ["/music/song.mp3"])
        # The listed name of a shortcut is entered as the folder it points at.
        self.assertEqual(ftp.cwd("Docs->Documents"),
                         '250 CWD command successful. "/Docs->Documents/" is current directory.')
        lines = []
        ftp.retrlines("LIST", lines.append)
        self.assertEqual(lines, ["-rw-rw-rw-   1 ftp      ftp           10 Mar 04  2001 report.txt"])
        ftp.cwd("/music")
        self.assertEqual(ftp.nlst(), ["song.mp3"])
        self.assertEqual(ftp.pwd(), "/music/")

    def test_listing_names_are_exact_and_links_leading_outside_show_nothing(self):
        self.write(os.path.join(self.home, "pub", "Notes.txt"), b"upper")
        self.write(os.path.join(self.home, "pub", "notes.txt"), b"lower")
        for name in ("Notes.txt", "notes.txt"):
            os.utime(os.path.join(self.home, "pub", name), (OLD, OLD))
        os.utime(os.path.join(self.home, "pub"), (OLD, OLD))
        ftp = self.client()
        lines = []
        ftp.retrlines("LIST pub", lines.append)
        self.assertEqual(lines, [
            "-rw-rw-rw-   1 ftp      ftp            5 Mar 04  2001 Notes.txt",
            "-rw-rw-rw-   1 ftp      ftp            0 Mar 04  2001 dangling",  # links leading outside
            "-rw-rw-rw-   1 ftp      ftp            0 Mar 04  2001 escape",
            "-rw-rw-rw-   1 ftp      ftp            0 Mar 04  2001 leak",
            "-rw-rw-rw-   1 ftp      ftp            5 Mar 04  2001 notes.txt",
        ])

    def test_the_stored_anonymous_account_governs_every_letter_case(self):
        anon_home = os.path.join(self.srv.base, "anon-home")
        os.makedirs(anon_home)
        self.srv.account("anonymous", "pw", anon_home, blocked=True)
        for name in ("anonymous", "ANONYMOUS", "Anonymous"):
            with self.subTest(name=name), self.srv.raw() as c:
                c.line()
                c.cmd("USER " + name)
                self.assertEqual(c.cmd("PASS guest@example.org"), "530 Login incorrect.")

    def test_the_roots_of_the_tree_stay(self):
        base = self.srv.base
        os.makedirs(os.path.join(base, "empty"))
        self.write(os.path.join(base, "report.txt"), b"shared report")
        self.srv.account("dave", "pw", os.path.join(base, "dave"),
                         aliases=[(os.path.join(base, "empty"), "empty", "rwd", False),
                                  (os.path.join(base, "report.txt"), "rep", "rwd", True)])
        os.makedirs(os.path.join(base, "dave"))
        dave = self.session("dave")
        self.check_replies(dave, [
            ("RMD empty", "550 '/empty': can't remove directory."),
            ("RNFR rep", "550 '/rep': can't be renamed."),
            ("DELE rep", "450 File '/rep' can't be deleted."),
        ])
        self.assertTrue(os.path.isdir(os.path.join(base, "empty")))
        self.assertTrue(os.path.isfile(os.path.join(base, "report.txt")))

    def test_group_rights_and_virtual_folders(self):
        carol = self.session("carol")
        alice = self.session("alice")
        self.check_replies(carol, [
            ("SIZE /shared/team.txt", "213 10"),
            ("DELE old.txt", "250 File '/old.txt' deleted."),   # the group lends deleting
            ("MKD made", "257 '/made': directory created."),    # and making folders
            ("CWD /shared", '250 CWD command successful. "/shared/" is current directory.'),
            ("STOR new.txt", "550 Permission denied."),         # the group's folder is read-only
            ("DELE team.txt", "550 Cannot Delete."),
        ])
        self.check_replies(alice, [
            ("DELE readme.txt", "550 Cannot Delete."),          # alice may not delete
            ("SIZE /shared/team.txt", "550 Command failed: File not found."),
        ])
        ftp = self.client("carol")
        self.assertIn("shared", ftp.nlst())
        got = io.BytesIO()
        ftp.retrbinary("RETR /shared/team.txt", got.write)
        self.assertEqual(got.getvalue(), b"team notes")
        self.assertFalse(os.path.exists(os.path.join(self.srv.base, "carol", "old.txt")))
        self.assertTrue(os.path.exists(os.path.join(self.srv.base, "shared", "team.txt")))


if __name__ == "__main__":
    unittest.main()
