"""SITE commands of the real server, over real control connections.

Every sub-command is driven by a raw control connection (the exact reply
lines, progress lines included) or ftplib against DvFtpSrv on a throw-away
installation; what the commands did is read back from the file system, the
user file and Python's zipfile module.
"""

import ftplib
import io
import os
import pwd
import re
import resource
import select
import signal
import stat
import subprocess
import time
import unittest
import zipfile

from dvftpsrv import ParvexServer, wait_until
from harness import program_path

ALL = "1111111111"  # zip unzip copy exec passwd read write mkd dele rmd
RIGHT = {name: i for i, name in enumerate(("zip", "unzip", "copy", "exec", "passwd", "read", "write", "mkd",
                                           "dele", "rmd"))}
DENIED = "501 Permission denied."
UNKNOWN = "500 '\"SITE\" ( Command syntaxt )': command not understood."
HELP = [
    "214- Parvex supports the following SITE commands:",
    "214-   Shell commands:",
    "214-       COPY       DELETE     ZIP      UNZIP",
    "214-       DELTREE    MULTICOPY    MULTIMOVE",
    "214-       BUILDTREE  ",
    "214-   Other commands:",
    "214-       EXEC       PASSWD",
    "214  End of command list!",
]


def without(*rights):
    perms = list(ALL)
    for right in rights:
        perms[RIGHT[right]] = "0"
    return "".join(perms)


def write(path, data=b"x"):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data if isinstance(data, bytes) else data.encode())


def read(path):
    with open(path, "rb") as f:
        return f.read()


def tree(top):
    """Every entry beneath a folder, folders with a trailing '/', sorted."""
    found = []
    for folder, names, files in os.walk(top):
        rel = os.path.relpath(folder, top)
        for name in names:
            found.append(os.path.normpath(os.path.join(rel, name)) + "/")
        for name in files:
            found.append(os.path.normpath(os.path.join(rel, name)))
    return sorted(found)


class Session:
    """A logged-in raw control connection."""

    def __init__(self, srv, user, password, profile=1, source="127.0.0.2"):
        self.control = srv.raw(profile, source=source)
        self.reply()  # the banner
        assert self.command("USER " + user)[-1].startswith("331"), user
        final = self.command("PASS " + password)[-1]
        assert final.startswith("230"), final

    def reply(self):
        """Every line of one reply, progress lines included, up to its final line."""
        lines = []
        while True:
            lines.append(self.control.line())
            if re.match(r"^\d{3} ", lines[-1]):
                return lines

    def command(self, text):
        self.control.send(text + "\r\n")
        return self.reply()

    def site(self, text):
        return self.command("SITE " + text)

    def closed(self):
        return self.control.closed()

    def close(self):
        self.control.close()


class SiteTestBase(unittest.TestCase):
    PROFILES = {1: {"KickingOn": "1", "KickRetries": "1"},
                2: {"KickingOn": "1", "KickRetries": "1", "AllowSiteExec": "1"}}

    def setUp(self):
        self.srv = ParvexServer(profiles=self.PROFILES)
        self.addCleanup(self.srv.cleanup)

    def login(self, user, password="pw", profile=1, source="127.0.0.2"):
        session = Session(self.srv, user, password, profile, source)
        self.addCleanup(session.close)
        return session

    def day_log(self):
        return self.srv.log_file(time.strftime("%Y%m%d") + "_1.html")


class SiteRepliesTest(SiteTestBase):
    def setUp(self):
        super().setUp()
        self.home = self.srv.home("ann")
        write(os.path.join(self.home, "a.txt"), "a")
        self.srv.account("ann", "pw", self.home, permissions=ALL)
        self.srv.start()

    def test_help_lists_every_command_in_exact_lines(self):
        s = self.login("ann")
        for text in ("HELP", "help", "SITE"):
            self.assertEqual(s.site(text), HELP, text)

    def test_unknown_and_not_handled_names_get_the_unknown_reply_without_a_kick(self):
        s = self.login("ann")
        for text in ("RENAME a.txt b.txt", "CALL x", "TYPE a.txt", "ATRIB a.txt", "STAMP a.txt", "MDTM a.txt",
                     "CHMOD 777 a.txt", "frobnicate"):
            self.assertEqual(s.site(text), [UNKNOWN], text)
        # A SITE without a sub-command is the engine's.
        self.assertEqual(s.command("SITE"), ["500 'SITE': command not understood."])
        self.assertEqual(s.command("NOOP")[-1][:3], "200")  # never kicked
        self.assertTrue(os.path.exists(os.path.join(self.home, "a.txt")))

    def test_wrong_word_counts_are_answered_and_change_nothing(self):
        s = self.login("ann")
        cases = [
            ("DELETE a.txt b.txt", "550 Wrong number of parameters - expected 1."),
            ("DELTREE a b", "550 Wrong number of parameters - expected 1."),
            ("COPY a.txt", "550 Wrong number of parameters - expected 2."),
            ("COPY a.txt b.txt c.txt", "550 Wrong number of parameters - expected 2."),
            ("MULTICOPY a.txt", "550 Wrong number of parameters - expected 2."),
            ("MULTIMOVE a.txt b c", "550 Wrong number of parameters - expected 2."),
            ("BUILDTREE *.txt", "550 Wrong number of parameters - expected 2."),
            ("PASSWD pw", "550 Wrong number of parameters - expected 2."),
            # A pair of blanks counts as an empty word.
            ("COPY a.txt  b.txt", "550 Wrong number of parameters - expected 2."),
            # No name at all would stand for the current folder.
            ("DELETE", "501 Syntax error in parameter."),
            ("DELTREE", "501 Syntax error in parameter."),
            ("ZIP bad*.zip", "550 Wrong filename format."),
            ("ZIP /X:what?.zip", "550 Wrong filename format."),
            ("ZIP a+b.zip", "550 Wrong filename format."),
        ]
        for text, expected in cases:
            self.assertEqual(s.site(text), [expected], text)
        self.assertEqual(s.command("NOOP")[-1][:3], "200")
        self.assertEqual(tree(self.home), ["a.txt"])


class SiteRefusalsTest(SiteTestBase):
    """Every missing right is answered "501 Permission denied." and kicks past the limit."""

    def setUp(self):
        super().setUp()
        srv = self.srv
        self.outside = os.path.join(srv.base, "outside")
        write(os.path.join(self.outside, "x.txt"), "outside")
        self.readonly = srv.home("readonly")
        write(os.path.join(self.readonly, "r.txt"), "r")
        self.homes = {}
        for perms in sorted({ALL, without("dele"), without("rmd"), without("copy"), without("read"), without("write"),
                             without("zip"), without("unzip"), without("exec"), without("passwd")}):
            home = srv.home("u" + perms)
            self.homes[perms] = home
            write(os.path.join(home, "a.txt"), "a")
            write(os.path.join(home, "dir", "b.txt"), "b")
            write(os.path.join(home, "prog.sh"), "#!/bin/sh\ntouch ran\n")
            os.chmod(os.path.join(home, "prog.sh"), 0o755)
            with zipfile.ZipFile(os.path.join(home, "arch.zip"), "w") as z:
                z.writestr("inner.txt", "inner")
            os.symlink(self.outside, os.path.join(home, "out"))
            srv.account("u" + perms, "pw", home, permissions=perms,
                        aliases=[(self.readonly, "ro", "r--", False)])
        srv.start()

    def test_every_missing_right_is_refused_and_the_repeat_kicks(self):
        cases = [
            # (rights, command line, which right or rule is missing)
            (without("dele"), "SITE DELETE a.txt", "delete"),
            (without("rmd"), "SITE DELETE dir", "remove a folder"),
            (ALL, "SITE DELETE out/x.txt", "a path outside the tree"),
            (ALL, "SITE DELETE ro/r.txt", "delete in a read-only virtual folder"),
            (without("rmd"), "SITE DELTREE dir", "remove a folder tree"),
            (without("dele"), "SITE DELTREE dir", "delete a folder tree"),
            (without("copy"), "SITE COPY a.txt c.txt", "copy"),
            (without("read"), "SITE COPY a.txt c.txt", "read the source"),
            (without("write"), "SITE COPY a.txt c.txt", "write the target"),
            (ALL, "SITE COPY a.txt ro/c.txt", "write in a read-only virtual folder"),
            (ALL, "SITE COPY out/x.txt c.txt", "a source outside the tree"),
            (ALL, "SITE COPY a.txt c.lnk", "make a shortcut file"),
            (without("write"), "SITE BUILDTREE *.txt list.txt", "write the list"),
            (without("read"), "SITE BUILDTREE *.txt list.txt", "read the tree"),
            (ALL, "SITE BUILDTREE *.txt list.lnk", "make a shortcut file"),
            (without("zip"), "SITE ZIP new.zip", "zip"),
            (without("write"), "SITE ZIP new.zip", "write the archive"),
            (ALL, "SITE ZIP ro/new.zip", "write the archive in a read-only virtual folder"),
            (without("unzip"), "SITE UNZIP arch.zip", "unzip"),
            (without("read"), "SITE UNZIP arch.zip", "read the archive"),
            (ALL, "SITE UNZIP arch.zip /f:*.* /d:ro", "write the destination"),
            (without("write"), "SITE UNZIP arch.zip", "write the current folder"),
            (ALL, "SITE EXEC prog.sh", "EXEC switched off for the profile"),
            (without("passwd"), "SITE PASSWD pw new", "change the password"),
            (ALL, "SITE PASSWD wrong new", "the old password"),
        ]
        for perms, line, why in cases:
            with self.subTest(why=why, line=line):
                s = self.login("u" + perms)
                before = tree(self.homes[perms])
                self.assertEqual(s.command(line), [DENIED])
                s.control.send(line + "\r\n")
                self.assertTrue(s.closed(), "not kicked")
                self.assertEqual(tree(self.homes[perms]), before)
        self.assertEqual(tree(self.outside), ["x.txt"])
        self.assertEqual(tree(self.readonly), ["r.txt"])
        self.assertEqual(self.day_log().count("KICKED for multiple abuse attempts."), len(cases))

    def test_exec_without_the_right_is_refused_where_exec_is_switched_on(self):
        s = self.login("u" + without("exec"), profile=2)
        self.assertEqual(s.site("EXEC prog.sh"), [DENIED])
        s.control.send("SITE EXEC prog.sh\r\n")
        self.assertTrue(s.closed())
        self.assertFalse(os.path.exists(os.path.join(self.homes[without("exec")], "ran")))

    def test_anonymous_sessions_change_no_password(self):
        s = self.login("anonymous", "guest@example.org")
        self.assertEqual(s.site("PASSWD a b"), [DENIED])

    def test_unreadable_or_unwritable_list_entries_are_service_errors(self):
        s = self.login("u" + without("copy"))
        self.assertEqual(s.site("MULTICOPY a.txt m"), ['451 Internal Error: "Service denied."'])
        s = self.login("u" + without("dele"))
        self.assertEqual(s.site("MULTIMOVE a.txt m"), ['451 Internal Error: "Service denied."'])
        s = self.login("u" + without("rmd"))
        self.assertEqual(s.site("MULTIMOVE dir m"), ['451 Internal Error: "Service denied."'])
        s = self.login("u" + ALL)
        self.assertEqual(s.site("MULTICOPY a.txt ro"), ['451 Internal Error: "Service denied."'])
        self.assertEqual(s.site("ZIP new.zip /f:out/*"), ['451 Internal Error: "Access denied: "out/*""'])
        for perms, home in self.homes.items():
            self.assertFalse(os.path.exists(os.path.join(home, "m")), perms)
            self.assertFalse(os.path.exists(os.path.join(home, "new.zip")), perms)


class SiteFileCommandsTest(SiteTestBase):
    def setUp(self):
        super().setUp()
        srv = self.srv
        self.home = srv.home("ann")
        self.pub = srv.home("pubdata")
        h = self.home
        write(os.path.join(h, "src", "a.txt"), "alpha")
        write(os.path.join(h, "src", "b.log"), "log")
        write(os.path.join(h, "src", "sub", "c.txt"), "gamma")
        write(os.path.join(h, "src", "sub", "deep", "d.txt"), "delta")
        write(os.path.join(h, "src", "x.lnk"), "shortcut bytes")
        os.mkfifo(os.path.join(h, "src", "fifo.txt"))
        os.symlink("a.txt", os.path.join(h, "src", "ln.txt"))
        write(os.path.join(h, "existing.txt"), "keep me")
        write(os.path.join(self.pub, "p.txt"), "pub")
        write(os.path.join(h, "inside", "alias-target", "t.txt"), "t")
        srv.account("ann", "pw", h, permissions=ALL,
                    aliases=[(self.pub, "pub", "rwd", False),
                             (os.path.join(h, "inside", "alias-target"), "inner", "rwd", False)])
        srv.start()

    def path(self, *parts):
        return os.path.join(self.home, *parts)

    def test_copy_reports_each_file_copied_or_skipped(self):
        s = self.login("ann")
        skipped = lambda name, reason: ["226-SKIPPED: " + name, "226-       : " + reason]
        cases = [
            ("src/a.txt one.txt", ["226-Copied: a.txt"]),
            ("src/a.txt one.txt", skipped("a.txt", "Target File Already Exists one.txt.")),
            ("src/a.txt src/a.txt", skipped("a.txt", "Source and Target are the same file.")),
            ("src/none.txt n.txt", skipped("none.txt", "Error Opening Source File none.txt.")),
            ("src/fifo.txt f.txt", skipped("fifo.txt", "Not A Regular File fifo.txt.")),
            ("src/a.txt existing.txt", skipped("a.txt", "Target File Already Exists existing.txt.")),
            # Into an existing folder, under the source's name.
            ("src/b.log pub", ["226-Copied: b.log"]),
            # A wildcard with every sub-folder; links and special files are
            # never followed or opened, shortcut files never written.
            ("src/*.txt out/", ["226-Copied: a.txt"] + skipped("fifo.txt", "Not A Regular File fifo.txt.") +
             skipped("ln.txt", "Link Not Followed ln.txt.") + ["226-Copied: c.txt", "226-Copied: d.txt"]),
            ("src/*.lnk lnk/", skipped("x.lnk", "Shortcut File Not Written x.lnk.")),
        ]
        for args, lines in cases:
            self.assertEqual(s.site("COPY " + args), lines + ["226 COPY succeeded"], args)
        self.assertEqual(read(self.path("one.txt")), b"alpha")
        self.assertEqual(read(self.path("existing.txt")), b"keep me")
        self.assertEqual(read(os.path.join(self.pub, "b.log")), b"log")
        self.assertEqual(tree(self.path("out")), ["a.txt", "sub/", "sub/c.txt", "sub/deep/", "sub/deep/d.txt"])
        self.assertEqual(read(self.path("out", "sub", "deep", "d.txt")), b"delta")
        self.assertEqual(tree(self.path("lnk")), ["sub/", "sub/deep/"])  # the folders, without the shortcut
        for name in ("n.txt", "f.txt"):
            self.assertFalse(os.path.exists(self.path(name)), name)

    def test_copy_into_its_own_source_tree_is_refused_before_anything_is_copied(self):
        s = self.login("ann")
        before = tree(self.home)
        for target in ("src/sub/", "src/new/", "src"):
            self.assertEqual(s.site("COPY src/*.txt " + target),
                             ["451 COPY failed with: ERROR : folder recursion  Can't copy !"], target)
        self.assertEqual(tree(self.home), before)

    def test_multicopy_and_multimove(self):
        s = self.login("ann")
        self.assertEqual(s.site("MULTICOPY src/a.txt;src/sub;existing.txt copies"),
                         ["226 Multi operation succeeded."])
        self.assertEqual(tree(self.path("copies")), ["a.txt", "existing.txt", "sub/", "sub/c.txt", "sub/deep/",
                                                     "sub/deep/d.txt"])
        self.assertTrue(os.path.exists(self.path("src", "sub", "c.txt")))
        # One entry goes into the folder too.
        self.assertEqual(s.site("MULTICOPY src/b.log one"), ["226 Multi operation succeeded."])
        self.assertEqual(tree(self.path("one")), ["b.log"])

        self.assertEqual(s.site("MULTIMOVE copies/a.txt;copies/sub pub/moved"), ["226 Multi operation succeeded."])
        self.assertEqual(tree(self.path("copies")), ["existing.txt"])
        self.assertEqual(tree(os.path.join(self.pub, "moved")), ["a.txt", "sub/", "sub/c.txt", "sub/deep/",
                                                                 "sub/deep/d.txt"])

        self.assertEqual(s.site("MULTICOPY ; elsewhere"), ["451 No files specified for Multi* operation."])
        self.assertEqual(s.site("MULTICOPY src/gone.txt elsewhere"),
                         ["451 MULTICOPY failed with: Error: Could not Copy/Move file: Cannot find gone.txt."])
        # The roots of the tree stay where they are, also inside a folder.
        for args in ("pub moved", "inner moved", "inside moved"):
            reply = s.site("MULTIMOVE " + args)
            self.assertEqual(len(reply), 1)
            self.assertRegex(reply[0], r"^451 MULTIMOVE failed with: Error: Could not Copy/Move file: .+ is a root "
                                       r"of the client's folders\.$")
        self.assertEqual(tree(self.pub)[:1], ["moved/"])
        self.assertEqual(tree(self.path("inside")), ["alias-target/", "alias-target/t.txt"])
        self.assertFalse(os.path.exists(self.path("moved")))

    def test_delete_and_deltree(self):
        s = self.login("ann")
        write(self.path("tree", "one", "two", "f.txt"))
        write(self.path("logs", "a.log"))
        write(self.path("logs", "b.log"))
        write(self.path("logs", "keep.txt"))
        cases = [
            ("DELETE existing.txt", "226 Delete succeeded."),
            ("DELETE logs/*.log", "226 Delete succeeded."),
            ("DELETE src/sub", "226 Delete succeeded."),
            ("DELTREE tree", "226 Deltree succeeded."),
            ("DELETE src/ln.txt", "226 Delete succeeded."),  # the link itself
            ("DELETE nothing.txt", "451 Unable to delete"),
            # Never a root of the tree, nor a folder that holds one.
            ("DELETE /", "451 Unable to delete"),
            ("DELETE pub", "451 Unable to delete"),
            ("DELTREE inner", "451 Unable to delete tree "),
            ("DELTREE inside", "451 Unable to delete tree "),
            ("DELTREE .", "451 Unable to delete tree "),
        ]
        for args, expected in cases:
            self.assertEqual(s.site(args), [expected], args)
        self.assertEqual(tree(self.path("logs")), ["keep.txt"])
        for gone in ("existing.txt", "src/sub", "tree", "src/ln.txt"):
            self.assertFalse(os.path.lexists(self.path(gone)), gone)
        self.assertEqual(read(self.path("src", "a.txt")), b"alpha")
        self.assertEqual(tree(self.pub), ["p.txt"])
        self.assertEqual(tree(self.path("inside")), ["alias-target/", "alias-target/t.txt"])

    def test_buildtree_writes_each_entry_as_the_client_sees_it(self):
        s = self.login("ann")
        write(self.path("docs", "a.txt"))
        write(self.path("docs", "B.txt"))
        write(self.path("docs", "x.log"))
        write(self.path("docs", "sub", "c.txt"))
        write(os.path.join(self.pub, "deeper", "q.txt"))
        self.assertEqual(s.site("BUILDTREE docs/*.txt list.txt"), ["226 BuildTree succeeded"])
        self.assertEqual(read(self.path("list.txt")), b"/docs/a.txt\r\n/docs/B.txt\r\n/docs/sub/c.txt\r\n")
        self.assertEqual(s.site("BUILDTREE pub/*.txt pub/list.txt"), ["226 BuildTree succeeded"])
        self.assertEqual(read(os.path.join(self.pub, "list.txt")), b"/pub/deeper/q.txt\r\n/pub/p.txt\r\n")
        # The current folder and relative names.
        self.assertEqual(s.command("CWD docs")[-1][:3], "250")
        self.assertEqual(s.site("BUILDTREE *.log ../logs.txt"), ["226 BuildTree succeeded"])
        self.assertEqual(read(self.path("logs.txt")), b"/docs/x.log\r\n")
        self.assertEqual(s.site("BUILDTREE *.txt sub"), ["451 BuildTree failed with: Cannot create sub: Is a directory."])


class SiteCopyFullDiskTest(SiteTestBase):
    """A copy whose write fails: on a small file system where the machine allows one to be mounted, else with a
    file size limit on the server."""

    SMALL = 512 * 1024

    def small_folder(self):
        """A folder on a file system of SMALL bytes, or None."""
        folder = os.path.join(self.srv.base, "small")
        os.makedirs(folder)
        if os.geteuid() != 0:
            return None
        mounted = subprocess.run(["mount", "-t", "tmpfs", "-o", "size=%d,mode=0755" % self.SMALL, "tmpfs", folder],
                                 capture_output=True)
        if mounted.returncode != 0:
            return None
        self.addCleanup(subprocess.run, ["umount", "-l", folder], capture_output=True)
        return folder

    def limit_file_size(self):
        def limit():
            signal.signal(signal.SIGXFSZ, signal.SIG_IGN)  # a write past the limit fails instead
            resource.setrlimit(resource.RLIMIT_FSIZE, (self.SMALL // 2, self.SMALL // 2))
        self.srv.preexec = limit

    def test_a_write_that_fails_fails_the_copy(self):
        home = self.srv.home("ann")
        self.limit_file_size()
        write(os.path.join(home, "big.bin"), b"b" * (self.SMALL * 6 // 10))
        write(os.path.join(home, "small.txt"), "small")
        self.srv.account("ann", "pw", home, permissions=ALL)
        self.srv.start()
        s = self.login("ann")
        self.assertEqual(s.site("COPY small.txt copy.txt"), ["226-Copied: small.txt", "226 COPY succeeded"])
        self.assertEqual(s.site("COPY big.bin copy.bin"),
                         ["451-SKIPPED: big.bin", "451-       : Write Error On Target copy.bin.",
                          "451 COPY failed with: Write Error On Target copy.bin. File too large."])
        self.assertEqual(sorted(os.listdir(home)), ["big.bin", "copy.txt", "small.txt"])
        self.assertEqual(s.command("NOOP"), ["200 Ok. Parameter was ''."])

    def test_jobs_the_disk_has_no_room_for_are_refused_before_they_write(self):
        home = self.small_folder()
        if not home:
            self.skipTest("no small file system can be mounted here")
        write(os.path.join(home, "big.bin"), b"b" * (self.SMALL * 6 // 10))
        write(os.path.join(home, "small.txt"), "small")
        # One file of four names: an archive of them holds four copies.
        write(os.path.join(home, "d1.dat"), os.urandom(self.SMALL // 6))
        for n in (2, 3, 4):
            os.link(os.path.join(home, "d1.dat"), os.path.join(home, "d%d.dat" % n))
        self.srv.account("ann", "pw", home, permissions=ALL)
        self.srv.start()
        s = self.login("ann")
        self.assertEqual(s.site("COPY small.txt copy.txt"), ["226-Copied: small.txt", "226 COPY succeeded"])
        for command in ("COPY big.bin copy.bin", "MULTICOPY big.bin;small.txt more"):
            reply = s.site(command)
            self.assertEqual(len(reply), 1, reply)
            self.assertRegex(reply[0], r"^451 (COPY|MULTICOPY) failed with: The files would take \d+ bytes, more than "
                                       r"the \d+ free on the disk\.$")
        reply = s.site("ZIP all.zip /f:d*.dat")
        self.assertRegex(reply[-1], r"^451 ZIP failed with: The archive could take \d+ bytes, more than the \d+ free "
                                    r"on the disk\.$")
        self.assertEqual(s.site("ZIP one.zip /f:d1.dat"), ["226-Zipped d1.dat", "226 ZIP succeeded, 1 files zipped."])
        self.assertEqual(sorted(os.listdir(home)),
                         ["big.bin", "copy.txt", "d1.dat", "d2.dat", "d3.dat", "d4.dat", "one.zip", "small.txt"])
        self.assertEqual(s.command("NOOP"), ["200 Ok. Parameter was ''."])


class SiteWildcardLinkTest(SiteTestBase):
    """What a wildcard finds is acted on only where the client may go itself."""

    def setUp(self):
        super().setUp()
        srv = self.srv
        self.home = srv.home("lou")
        self.private = os.path.join(srv.ftp_base, "private")
        write(os.path.join(self.private, "secret.txt"), "TOP-SECRET")
        write(os.path.join(self.private, "inner", "more.txt"), "MORE")
        write(os.path.join(self.home, "list.txt"), "inside")
        # Links the administrator left in the home folder: out of the tree,
        # to a folder out of the tree, dangling, and one that stays inside.
        os.symlink(os.path.join(self.private, "secret.txt"), os.path.join(self.home, "link"))
        os.symlink(os.path.join(self.private, "inner"), os.path.join(self.home, "linkdir"))
        os.symlink(os.path.join(self.private, "nothing"), os.path.join(self.home, "linkgone"))
        os.symlink("list.txt", os.path.join(self.home, "link-inside"))
        srv.account("lou", "pw", self.home, permissions=ALL)
        srv.start()

    def path(self, *parts):
        return os.path.join(self.home, *parts)

    def test_wildcards_never_copy_move_or_delete_through_links(self):
        s = self.login("lou")
        private = tree(self.private)
        # The client cannot reach the secret by naming the link itself...
        self.assertEqual(s.command("RETR link")[-1][:3], "550")
        # ...nor through a wildcard that finds the link.
        self.assertEqual(s.site("MULTICOPY lin? copies"), ["226 Multi operation succeeded."])
        self.assertEqual(tree(self.path("copies")), [])
        self.assertEqual(s.site("MULTICOPY lin* copies"), ["226 Multi operation succeeded."])
        self.assertEqual(tree(self.path("copies")), [])
        self.assertEqual(s.site("MULTICOPY *.txt;link* copies"), ["226 Multi operation succeeded."])
        self.assertEqual(tree(self.path("copies")), ["list.txt"])
        self.assertEqual(s.site("MULTIMOVE lin* moved"), ["226 Multi operation succeeded."])
        self.assertEqual(tree(self.path("moved")), [])
        for name in ("link", "linkdir", "linkgone", "link-inside"):
            self.assertTrue(os.path.islink(self.path(name)), name)
        # A delete removes only what DELE could: the link inside the tree.
        self.assertEqual(s.command("DELE link"), ["550 Permission denied: DELE."])
        self.assertEqual(s.site("DELETE lin*"), ["226 Delete succeeded."])
        self.assertEqual(s.site("DELETE link*"), ["226 Delete succeeded."])
        for name in ("link", "linkdir", "linkgone"):
            self.assertTrue(os.path.islink(self.path(name)), name)
        self.assertFalse(os.path.lexists(self.path("link-inside")))
        self.assertEqual(read(self.path("list.txt")), b"inside")
        self.assertEqual(tree(self.private), private)
        self.assertEqual(read(os.path.join(self.private, "secret.txt")), b"TOP-SECRET")


class SiteQuotaTest(SiteTestBase):
    def setUp(self):
        super().setUp()
        srv = self.srv
        self.home = srv.home("quota")
        write(os.path.join(self.home, "big.bin"), b"b" * 900000)
        write(os.path.join(self.home, "small.txt"), b"s" * 10)
        write(os.path.join(self.home, "dir", "inner.bin"), b"i" * 50000)
        srv.account("quota", "pw", self.home, permissions=ALL, quota=1)  # 1 MB, 0.9 MB of it in use
        srv.start()

    def test_copies_stop_at_the_quota_before_anything_is_copied(self):
        s = self.login("quota")
        over = "Maximum quota of 1 MB exceeded"
        self.assertEqual(s.site("COPY big.bin c0"), ["451 COPY failed with: " + over])
        self.assertEqual(s.site("COPY *.bin copies/"), ["451 COPY failed with: " + over])
        self.assertEqual(s.site("MULTICOPY big.bin;small.txt more"), ["451 MULTICOPY failed with: " + over])
        self.assertEqual(s.site("MULTICOPY * more"), ["451 MULTICOPY failed with: " + over])
        self.assertEqual(tree(self.home), ["big.bin", "dir/", "dir/inner.bin", "small.txt"])
        # What fits is copied, and counts: a second copy of the folder no longer fits.
        self.assertEqual(s.site("COPY small.txt s1"), ["226-Copied: small.txt", "226 COPY succeeded"])
        self.assertEqual(s.site("MULTICOPY dir more"), ["226 Multi operation succeeded."])
        self.assertEqual(s.site("MULTICOPY dir more2"), ["451 MULTICOPY failed with: " + over])
        self.assertEqual(s.site("COPY dir/inner.bin again.bin"), ["451 COPY failed with: " + over])
        self.assertEqual(tree(self.home), ["big.bin", "dir/", "dir/inner.bin", "more/", "more/dir/",
                                           "more/dir/inner.bin", "s1", "small.txt"])


class SiteArchiveTest(SiteTestBase):
    def setUp(self):
        super().setUp()
        srv = self.srv
        self.home = srv.home("zed")
        write(os.path.join(self.home, "data", "one.txt"), "one " * 100)
        write(os.path.join(self.home, "data", "two.txt"), "two")
        write(os.path.join(self.home, "data", "skip.log"), "log")
        write(os.path.join(self.home, "data", "sub", "three.txt"), "three")
        srv.account("zed", "pw", self.home, permissions=ALL)
        self.quota_home = srv.home("quota")
        srv.account("quota", "pw", self.quota_home, permissions=ALL, quota=1)
        srv.start()

    def path(self, *parts):
        return os.path.join(self.home, *parts)

    def test_zip_then_unzip_round_trip(self):
        s = self.login("zed")
        self.assertEqual(s.site("ZIP /X:arch.zip /f:data/*.txt /s /d:data"),
                         ["226-Zipped one.txt", "226-Zipped three.txt", "226-Zipped two.txt",
                          "226 ZIP succeeded, 3 files zipped."])
        with zipfile.ZipFile(self.path("arch.zip")) as z:
            self.assertIsNone(z.testzip())
            self.assertEqual(sorted(z.namelist()), ["one.txt", "sub/three.txt", "two.txt"])
            self.assertEqual(z.read("sub/three.txt"), b"three")

        self.assertEqual(s.site("UNZIP arch.zip /f:*.* /d:restored"),
                         ["226-Unzipped one.txt", "226-Unzipped three.txt", "226-Unzipped two.txt",
                          "226 UNZIP succeeded, 3 files un-zipped."])
        self.assertEqual(tree(self.path("restored")), ["one.txt", "sub/", "sub/three.txt", "two.txt"])
        self.assertEqual(read(self.path("restored", "one.txt")), read(self.path("data", "one.txt")))

        # Without /s only the names, and only the files of the folder itself.
        self.assertEqual(s.site("ZIP flat.zip /f:data/*.txt;data/*.log"),
                         ["226-Zipped one.txt", "226-Zipped two.txt", "226-Zipped skip.log",
                          "226 ZIP succeeded, 3 files zipped."])
        with zipfile.ZipFile(self.path("flat.zip")) as z:
            self.assertEqual(sorted(z.namelist()), ["one.txt", "skip.log", "two.txt"])
        # Unzip into the current folder, one mask.
        self.assertEqual(s.command("CWD restored")[-1][:3], "250")
        self.assertEqual(s.site("UNZIP ../flat.zip /f:*.log"),
                         ["226-Unzipped skip.log", "226 UNZIP succeeded, 1 files un-zipped."])
        self.assertEqual(read(self.path("restored", "skip.log")), b"log")

        self.assertEqual(s.site("ZIP ../none.zip /f:*.nothing"), ["226 WARNING> NO files zipped."])
        self.assertEqual(s.site("UNZIP ../flat.zip /f:*.nothing"), ["226 WARNING> NO files unzipped."])

    def test_a_failed_archive_job_answers_with_its_own_failure(self):
        s = self.login("zed")
        write(self.path("fake.zip"), "this is no archive")
        self.assertEqual(s.site("UNZIP fake.zip"), ["451 UNZIP failed with: fake.zip is not a readable zip archive."])
        self.assertEqual(s.site("ZIP fake.zip /f:data/*.txt"), ["451 ZIP failed with: fake.zip is not a zip archive."])
        self.assertEqual(s.site("UNZIP missing.zip"), ["451 UNZIP failed with: missing.zip is not a readable zip archive."])
        self.assertEqual(read(self.path("fake.zip")), b"this is no archive")

    def hostile(self, name, build):
        with zipfile.ZipFile(self.path(name), "w", zipfile.ZIP_DEFLATED) as z:
            z.writestr("fine.txt", "fine")
            build(z)

    def test_hostile_archives_write_nothing_outside_the_destination(self):
        s = self.login("zed")
        marker = "parvex-site-%d" % os.getpid()
        absolute = os.path.join(self.srv.base, marker + ".txt")

        def link(z):
            info = zipfile.ZipInfo("link.txt")
            info.create_system = 3
            info.external_attr = (stat.S_IFLNK | 0o777) << 16
            z.writestr(info, "/etc/passwd")

        cases = [
            ("climb.zip", lambda z: z.writestr("../../" + marker + ".txt", "x"),
             'Unsafe entry "../../%s.txt": it climbs out of the destination.' % marker),
            ("absolute.zip", lambda z: z.writestr(absolute, "x"),
             'Unsafe entry "%s": it is absolute.' % absolute),
            ("link.zip", link, 'Entry "link.txt" is a link.'),
            ("bomb.zip", lambda z: z.writestr("zeros.bin", b"\0" * (8 << 20)),
             'Entry "zeros.bin" expands more than 100 times.'),
            ("shortcut.zip", lambda z: z.writestr("evil.lnk", "x"), 'Entry "evil.lnk" is a shortcut file.'),
        ]
        for name, build, why in cases:
            with self.subTest(archive=name):
                self.hostile(name, build)
                self.assertEqual(s.site("UNZIP %s /f:*.* /d:dest" % name), ["451 UNZIP failed with: " + why])
                self.assertFalse(os.path.exists(self.path("dest", "fine.txt")))
        self.assertFalse(os.path.exists(absolute))
        self.assertFalse(os.path.exists(os.path.join(self.srv.base, marker + ".txt")))
        self.assertFalse(os.path.exists(os.path.join(self.srv.ftp_base, marker + ".txt")))

    def test_unzip_stays_within_the_remaining_quota_and_counts_what_it_wrote(self):
        # A 1 MB quota; the archive itself takes 400 KB of it.
        with zipfile.ZipFile(os.path.join(self.quota_home, "q.zip"), "w", zipfile.ZIP_STORED) as z:
            z.writestr("random.bin", os.urandom(400 * 1024))
        s = self.login("quota")
        self.assertEqual(s.site("UNZIP q.zip /f:*.* /d:first"),
                         ["226-Unzipped random.bin", "226 UNZIP succeeded, 1 files un-zipped."])
        reply = s.site("UNZIP q.zip /f:*.* /d:second")
        self.assertEqual(len(reply), 1)
        self.assertRegex(reply[0], r"^451 UNZIP failed with: The files would take more than the \d+ bytes allowed\.$")
        allowed = int(re.search(r"(\d+) bytes", reply[0]).group(1))
        self.assertLess(allowed, 400 * 1024)
        self.assertFalse(os.path.exists(os.path.join(self.quota_home, "second", "random.bin")))
        # A new session counts the folder again: still over what is left.
        s2 = self.login("quota", source="127.0.0.3")
        self.assertRegex(s2.site("UNZIP q.zip /f:*.* /d:third")[0], r"^451 UNZIP failed with: The files would take")

    def test_another_session_is_served_while_a_large_zip_runs(self):
        for n in range(3):
            write(self.path("big", "part%d.bin" % n), os.urandom(24 << 20))
        zipping = self.login("zed")
        other = self.login("zed", source="127.0.0.3")
        # The ZIP and a NOOP behind it on the same connection.
        zipping.control.send("SITE ZIP big.zip /f:big/*\r\nNOOP\r\n")
        self.assertEqual(other.command("NOOP")[-1][:3], "200")
        # The other session was answered while the ZIP had not yet ended.
        pending = b""
        while select.select([zipping.control.sock], [], [], 0)[0]:
            chunk = zipping.control.sock.recv(65536)
            if not chunk:
                break
            pending += chunk
        self.assertNotIn(b"226 ZIP succeeded", zipping.control.buf + pending)
        zipping.control.buf += pending
        # (A slow machine may take long enough for the reply to begin early.)
        self.assertEqual([line for line in zipping.reply() if line != "226-Still working."],
                         ["226-Zipped part0.bin", "226-Zipped part1.bin", "226-Zipped part2.bin",
                          "226 ZIP succeeded, 3 files zipped."])
        # The session read its next command only after the ZIP's reply.
        self.assertEqual(zipping.reply()[-1][:3], "200")
        with zipfile.ZipFile(self.path("big.zip")) as z:
            self.assertEqual(sorted(z.namelist()), ["part0.bin", "part1.bin", "part2.bin"])


class SiteParallelQuotaTest(SiteTestBase):
    """Jobs of several sessions of one account with a 1 MB quota, started at once, draw on one budget."""

    def setUp(self):
        super().setUp()
        srv = self.srv
        self.home = srv.home("quota")
        self.source = srv.home("source")  # a read-only virtual folder outside the home: its bytes do not count
        write(os.path.join(self.source, "big.bin"), os.urandom(600 * 1024))
        # 900 KiB that pack small: the archive in the home takes little of the quota.
        self.page = "".join("line %06d of the page\n" % n for n in range(38400)).encode()
        with zipfile.ZipFile(os.path.join(self.home, "z.zip"), "w", zipfile.ZIP_DEFLATED) as z:
            z.writestr("page.txt", self.page)
        srv.account("quota", "pw", self.home, permissions=ALL, quota=1, aliases=[(self.source, "src", "r--", False)])
        srv.start()

    def home_bytes(self):
        return sum(os.path.getsize(os.path.join(folder, name))
                   for folder, _, names in os.walk(self.home) for name in names)

    def at_once(self, commands):
        """Each command on a session of its own, all sent before any reply is read; the replies in order."""
        sessions = [self.login("quota", source="127.0.0.%d" % (10 + n)) for n in range(len(commands))]
        for session, command in zip(sessions, commands):
            session.control.send(command + "\r\n")
        return [session.reply() for session in sessions]

    def test_parallel_unzips_stay_within_the_quota(self):
        replies = self.at_once(["SITE UNZIP z.zip *.* /d:o%d" % n for n in range(8)])
        done = [n for n, reply in enumerate(replies) if reply[-1] == "226 UNZIP succeeded, 1 files un-zipped."]
        self.assertEqual(len(done), 1, replies)
        for n, reply in enumerate(replies):
            if n not in done:
                self.assertEqual(len(reply), 1, reply)
                self.assertRegex(reply[0], r"^451 UNZIP failed with: The files would take more than the \d+ bytes "
                                           r"allowed\.$")
        self.assertLessEqual(self.home_bytes(), 1 << 20)
        # Nothing half-written: the one folder holds the whole file, no other was made.
        self.assertEqual(tree(self.home), sorted(["z.zip", "o%d/" % done[0], "o%d/page.txt" % done[0]]))
        self.assertEqual(read(os.path.join(self.home, "o%d" % done[0], "page.txt")), self.page)

    def test_parallel_copies_stay_within_the_quota(self):
        replies = self.at_once(["SITE COPY src/big.bin c%d.bin" % n for n in range(2)])
        self.assertEqual(sorted(replies), [["226-Copied: big.bin", "226 COPY succeeded"],
                                           ["451 COPY failed with: Maximum quota of 1 MB exceeded"]])
        self.assertEqual(len([name for name in os.listdir(self.home) if name.startswith("c")]), 1)
        self.assertLessEqual(self.home_bytes(), 1 << 20)


class SiteGrowingSourceTest(SiteTestBase):
    """A file that grows while a MULTICOPY runs: the copy writes no more than it took from the quota. The list
    copies a folder of many empty files first, which gives the test time to grow the file behind it once the
    copy has begun (the quota was taken for the size it had then)."""

    FILES = 2000

    def setUp(self):
        super().setUp()
        srv = self.srv
        self.home = srv.home("quota")
        self.source = srv.home("source")  # a virtual folder outside the home: its bytes do not count
        for n in range(self.FILES):
            write(os.path.join(self.source, "first", "f%04d" % n), b"")
        self.growing = os.path.join(self.source, "grow.bin")
        write(self.growing, os.urandom(600 * 1024))
        srv.account("quota", "pw", self.home, permissions=ALL, quota=1, aliases=[(self.source, "src", "rw-", False)])
        srv.start()

    def home_bytes(self):
        return sum(os.path.getsize(os.path.join(folder, name))
                   for folder, _, names in os.walk(self.home) for name in names)

    def test_multicopy_of_a_growing_file_stays_in_the_quota(self):
        s = self.login("quota")
        s.control.send("SITE MULTICOPY src/first;src/grow.bin more\r\n")
        self.assertTrue(wait_until(lambda: os.path.isdir(os.path.join(self.home, "more", "first")), step=0.001))
        os.truncate(self.growing, 8 * 1024 * 1024)
        reply = s.reply()
        failure = "MULTICOPY failed with: Error: Could not Copy/Move file: Cannot copy grow.bin: write error on " \
                  "grow.bin: Disk quota exceeded."
        # A copy that runs long says so while it runs, and ends its reply under 226.
        self.assertIn(reply[-1], ("451 " + failure, "226 ERROR> " + failure), reply)
        self.assertEqual(set(reply[:-1]) - {"226-Still working."}, set(), reply)
        self.assertLessEqual(self.home_bytes(), 1 << 20)
        self.assertFalse(os.path.exists(os.path.join(self.home, "more", "grow.bin")))
        self.assertEqual(len(os.listdir(os.path.join(self.home, "more", "first"))), self.FILES)
        # What the copy took and did not write went back: most of the quota is still there.
        ftp = self.srv.ftp(1, "quota", "pw")
        self.addCleanup(ftp.close)
        self.assertEqual(ftp.storbinary("STOR after.bin", io.BytesIO(b"a" * 900000)), "226 File received ok")


class ZerosTestBase(SiteTestBase):
    """An account whose home holds a file of zeros to pack: many seconds of work that write little."""
    ZEROS = 2 << 30

    def setUp(self):
        super().setUp()
        self.home = self.srv.home("zed")
        with open(os.path.join(self.home, "zeros.bin"), "wb") as f:
            f.truncate(self.ZEROS)
        self.srv.account("zed", "pw", self.home, permissions=ALL)


class SiteLongJobTest(ZerosTestBase):
    """SITE jobs that run longer than clients wait without a word. With SiteProgressSeconds=1 a reply begins under
    226 once a job has run a second, and a line follows at least every second until its end."""
    PROFILES = {1: {"SiteProgressSeconds": "1"}}

    def test_lftp_keeps_its_session_through_a_job_longer_than_its_timeout_and_the_job_runs_once(self):
        self.srv.start()
        script = ("set net:timeout 4; set net:max-retries 3; set net:reconnect-interval-base 1; "
                  "set cmd:fail-exit yes; site ZIP /X:zeros.zip /f:zeros.bin; bye")
        run = subprocess.run(["lftp", "-u", "zed,pw", "-p", str(self.srv.ports[1]), "-e", script, "127.0.0.1"],
                             capture_output=True, text=True, timeout=600)
        self.assertEqual(run.returncode, 0, run.stderr)
        lines = run.stdout.splitlines()
        self.assertEqual(lines[-2:], ["226-Zipped zeros.bin", "226 ZIP succeeded, 1 files zipped."])
        self.assertEqual(set(lines[:-2]), {"226-Still working."})
        with zipfile.ZipFile(os.path.join(self.home, "zeros.zip")) as z:
            self.assertEqual([(i.filename, i.file_size) for i in z.infolist()], [("zeros.bin", self.ZEROS)])
        # One login, one command: lftp never gave up and sent it again.
        log = self.day_log()
        self.assertEqual(log.count("| Command: USER zed"), 1)
        self.assertEqual(log.count("| Command: SITE ZIP"), 1)

    def test_a_job_that_fails_after_its_reply_began_says_so_in_its_last_line_and_the_main_log(self):
        # The archive may not grow past 1 MB: packing fails after about a gigabyte of zeros.
        def limit():
            signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
            resource.setrlimit(resource.RLIMIT_FSIZE, (1 << 20, 1 << 20))
        self.srv.preexec = limit
        self.srv.start()
        s = self.login("zed")
        logged = self.srv.main_log_size()
        reply = s.site("ZIP /X:zeros.zip /f:zeros.bin")
        self.assertEqual(reply[0], "226-Still working.")
        self.assertEqual(set(reply[:-1]), {"226-Still working."})
        self.assertRegex(reply[-1], r"^226 ERROR> ZIP failed with: Cannot write zeros\.zip: .*File too large")
        self.assertTrue(wait_until(lambda: "failed after its reply had begun: 451 ZIP failed with: Cannot write "
                                           "zeros.zip" in self.srv.main_log(logged)), self.srv.main_log(logged))
        self.assertEqual(tree(self.home), ["zeros.bin"])
        self.assertEqual(s.command("NOOP"), ["200 Ok. Parameter was ''."])


class SitePasswordTest(SiteTestBase):
    OLD, NEW = "Old-Secret-17", "New-Secret-42"

    def setUp(self):
        super().setUp()
        srv = self.srv
        self.home = srv.home("pat")
        self.shared = srv.home("shared")
        self.team = srv.home("team")
        srv.group("staff", "1010000000", aliases=[(self.team, "team", "r--", False)])
        srv.account("pat", self.OLD, self.home, permissions="0000111100", groups="staff",
                    aliases=[(self.shared, "shared", "rw-", False)])
        srv.start()

    def stored(self):
        out = subprocess.run([program_path("PARVEX_ACCOUNT_FIXTURE"), "show", "pat"], env=self.srv.env, check=True,
                             capture_output=True, text=True).stdout
        return dict(line.split("=", 1) for line in out.splitlines())

    def test_passwd_changes_only_the_stored_password(self):
        before = self.stored()
        s = self.login("pat", self.OLD)
        self.assertEqual(s.site("PASSWD %s %s" % (self.OLD, self.NEW)), ["226 PASS succeeded"])
        after = self.stored()
        self.assertEqual(after.pop("password"), self.NEW)
        before.pop("password")
        # Neither the group's rights nor its virtual folder were merged in.
        self.assertEqual(after, before)
        self.assertEqual(after["permissions"], "0000111100")
        self.assertEqual(after["groups"], "staff")

        refused = self.srv.ftp(1, source="127.0.0.4")
        with self.assertRaises(ftplib.error_perm):
            refused.login("pat", self.OLD)
        refused.close()
        ftp = self.srv.ftp(1, "pat", self.NEW, source="127.0.0.4")
        self.assertEqual(sorted(ftp.nlst()), ["shared", "team"])
        ftp.quit()
        # The same session changes it again from the new one.
        self.assertEqual(s.site("PASSWD %s %s" % (self.NEW, self.OLD)), ["226 PASS succeeded"])
        self.assertEqual(self.stored()["password"], self.OLD)

        # A tab after the sub-command makes no command of it, and shows no password either.
        self.assertEqual(s.command("SITE PASSWD\t%s %s" % (self.OLD, self.NEW)), [UNKNOWN])
        self.assertEqual(self.stored()["password"], self.OLD)
        for secret in (self.OLD, self.NEW):
            self.assertNotIn(secret, self.day_log())
            self.assertNotIn(secret, self.srv.main_log())
        self.assertIn("SITE PASSWD *************", self.day_log())


    def test_a_password_longer_than_a_login_can_send_is_refused(self):
        s = self.login("pat", self.OLD)
        for new in ("n" * 51, "p" * 70):
            with self.subTest(length=len(new)):
                self.assertEqual(s.site("PASSWD %s %s" % (self.OLD, new)),
                                 ['451 PASS failed with: The password of user "pat" is longer than the 50 characters'
                                  " (bytes) that a login can send; such an account could never log in"])
                self.assertEqual(self.stored()["password"], self.OLD)
        # The account still logs in with its password; fifty characters are a password a login can send.
        self.srv.ftp(1, "pat", self.OLD, source="127.0.0.4").quit()
        self.assertEqual(s.site("PASSWD %s %s" % (self.OLD, "f" * 50)), ["226 PASS succeeded"])
        self.srv.ftp(1, "pat", "f" * 50, source="127.0.0.4").quit()


class SiteExecTest(SiteTestBase):
    def setUp(self):
        super().setUp()
        srv = self.srv
        self.home = srv.home("ex")
        self.tools = srv.home("tools")
        self.shared = srv.home("shared")
        # A server running as root runs programs as "nobody": the way to the
        # home folder must be open to it.
        for folder in (srv.base, srv.ftp_base, self.tools):
            os.chmod(folder, 0o755)
        os.chmod(self.home, 0o777)
        # The administrator's programs, in a folder the client may only read.
        script = os.path.join(self.tools, "mark.sh")
        write(script, '#!/bin/sh\nprintf "%s|%s|%s" "$1" "$(pwd)" "$(id -u)" > marker.txt\n')
        os.chmod(script, 0o755)
        write(os.path.join(self.tools, "plain.sh"), "#!/bin/sh\ntouch plain-ran\n")
        os.chmod(os.path.join(self.tools, "plain.sh"), 0o644)
        os.makedirs(os.path.join(self.tools, "folder"))
        for name, mode in (("group.sh", 0o775), ("others.sh", 0o757)):
            write(os.path.join(self.tools, name), "#!/bin/sh\ntouch %s-ran\n" % name)
            os.chmod(os.path.join(self.tools, name), mode)
        # Programs the client could have written itself.
        for folder in (self.home, self.shared, os.path.join(self.home, "sub")):
            write(os.path.join(folder, "own.sh"), "#!/bin/sh\ntouch own-ran\n")
            os.chmod(os.path.join(folder, "own.sh"), 0o755)
        srv.account("ex", "pw", self.home, permissions=ALL, multi="1", max="0",
                    aliases=[(self.tools, "tools", "r--", False), (self.shared, "shared", "rw-", False),
                             (os.path.join(self.home, "sub", "own.sh"), "fixed.sh", "r--", True)])
        srv.start()

    def test_exec_runs_a_program_of_the_administrator_only_where_switched_on(self):
        marker = os.path.join(self.home, "marker.txt")
        off = self.login("ex", profile=1)
        self.assertEqual(off.site("EXEC tools/mark.sh"), [DENIED])
        on = self.login("ex", profile=2, source="127.0.0.3")
        self.assertEqual(on.site("EXEC tools/mark.sh a;b&c"), ["226 EXEC succeeded"])
        self.assertTrue(wait_until(lambda: os.path.exists(marker) and os.path.getsize(marker) > 0))
        argument, folder, uid = read(marker).decode().split("|")
        self.assertEqual(argument, "a;b&c")  # an argument, never shell text
        self.assertEqual(os.path.realpath(folder), os.path.realpath(self.home))
        self.assertNotEqual(int(uid), 0)  # never as root
        self.assertEqual(on.site("EXEC tools/nothere.sh"), ["451 EXEC failed - code: 2"])  # ENOENT
        self.assertEqual(on.site("EXEC tools/plain.sh"), ["451 EXEC failed - code: 13"])  # EACCES
        self.assertEqual(on.site("EXEC tools/folder"), ["451 EXEC failed - code: 13"])
        self.assertFalse(os.path.exists(os.path.join(self.home, "plain-ran")))

    def test_exec_refuses_a_program_the_client_could_have_written(self):
        # A copy of the administrator's program keeps its execute bit; so
        # does an upload over it.
        s = self.login("ex", profile=2)
        self.assertEqual(s.site("COPY tools/mark.sh mine.sh"), ["226-Copied: mark.sh", "226 COPY succeeded"])
        ftp = self.srv.ftp(2, "ex", "pw", source="127.0.0.3")
        self.addCleanup(ftp.close)
        ftp.storbinary("STOR mine.sh", io.BytesIO(b"#!/bin/sh\ntouch mine-ran\n"))
        ftp.quit()
        self.assertTrue(os.stat(os.path.join(self.home, "mine.sh")).st_mode & stat.S_IXUSR)
        cases = [
            ("mine.sh", "copied and overwritten by the client"),
            ("own.sh", "in the home folder, which the client may write"),
            ("sub/own.sh", "in a folder of the home"),
            ("shared/own.sh", "in a virtual folder the client may write"),
            ("fixed.sh", "a read-only virtual file in a folder the client may write"),
            ("tools/group.sh", "writable by its group"),
            ("tools/others.sh", "writable by anyone"),
            ("nothere.sh", "a program the client could still upload"),
        ]
        for program, why in cases:
            with self.subTest(why=why):
                s = self.login("ex", profile=2)
                self.assertEqual(s.site("EXEC " + program), [DENIED])
        # Last, a program the client may run: once it has run, a program started before it would have been
        # logged before it, and would have left its file (they write at once).
        s = self.login("ex", profile=2)
        self.assertEqual(s.site("EXEC tools/mark.sh last"), ["226 EXEC succeeded"])
        marker = os.path.join(self.home, "marker.txt")
        self.assertTrue(wait_until(lambda: os.path.exists(marker) and os.path.getsize(marker) > 0))

        def started():
            log = self.srv.log_file(time.strftime("%Y%m%d") + "_2.html")
            return [line for line in log.split("\r\n") if "Started program" in line]

        self.assertTrue(wait_until(lambda: len(started()) >= 1))
        self.assertEqual(len(started()), 1, started())
        self.assertIn(os.path.join(self.tools, "mark.sh"), started()[0])
        for folder in (self.home, self.tools, self.shared, os.path.join(self.home, "sub")):
            self.assertEqual([n for n in os.listdir(folder) if n.endswith("-ran")], [], folder)


    def test_a_program_sees_its_own_path_and_holds_nothing_of_the_servers(self):
        # The script writes its $0 and where each of its shell's descriptors leads.
        write(os.path.join(self.tools, "where.sh"),
              '#!/bin/sh\n{ printf "%s\\n" "$0"; ls -l /proc/$$/fd/; } > where.tmp\nmv where.tmp where.txt\n')
        os.chmod(os.path.join(self.tools, "where.sh"), 0o755)
        s = self.login("ex", profile=2)
        self.assertEqual(s.site("EXEC tools/where.sh"), ["226 EXEC succeeded"])
        listing = os.path.join(self.home, "where.txt")
        self.assertTrue(wait_until(lambda: os.path.exists(listing)))
        zero, *listed = read(listing).decode().splitlines()
        self.assertEqual(zero, os.path.realpath(os.path.join(self.tools, "where.sh")))
        # Its standard three on /dev/null, what the shell opens itself (the script, the file it writes, a copy of
        # its output kept across the redirection): no socket, pipe or file of the server.
        own = {"/dev/null", zero, os.path.realpath(os.path.join(self.home, "where.tmp"))}
        targets = dict(line.split(" ", 8)[-1].split(" -> ") for line in listed if " -> " in line)
        self.assertEqual({targets[fd] for fd in ("0", "2")}, {"/dev/null"}, targets)
        self.assertTrue(set(targets.values()) <= own, targets)

    def test_a_program_in_a_folder_others_can_change_is_not_started(self):
        # The program is started by its path: only a folder nobody but root and the server's account can change
        # keeps that path leading to the file that was judged.
        nobody = pwd.getpwnam("nobody").pw_uid
        cases = [("open-group", 0o775, None), ("open-all", 0o777, None), ("open-sticky", 0o1777, None),
                 ("someone-elses", 0o755, nobody)]
        for name, mode, owner in cases:
            folder = self.srv.home(name)
            write(os.path.join(folder, "mark.sh"), "#!/bin/sh\ntouch %s-ran\n" % name)
            os.chmod(os.path.join(folder, "mark.sh"), 0o755)
            os.chmod(folder, mode)
            if owner is not None:
                os.chown(folder, owner, -1)
        self.srv.account("ex2", "pw", self.home, permissions=ALL, multi="1", max="0",
                         aliases=[(self.srv.home(name), name, "r--", False) for name, _, _ in cases] +
                         [(self.tools, "tools", "r--", False)])
        for name, mode, owner in cases:
            with self.subTest(folder=name):
                s = self.login("ex2", profile=2)
                self.assertEqual(s.site("EXEC %s/mark.sh" % name), ["451 EXEC failed - code: 13"])  # EACCES
        # The same account runs the administrator's program; it writes at once, so anything started before it
        # would have left its file by then.
        s = self.login("ex2", profile=2)
        self.assertEqual(s.site("EXEC tools/mark.sh"), ["226 EXEC succeeded"])
        marker = os.path.join(self.home, "marker.txt")
        self.assertTrue(wait_until(lambda: os.path.exists(marker) and os.path.getsize(marker) > 0))
        self.assertEqual([n for n in os.listdir(self.home) if n.endswith("-ran")], [])


def make_zip(path, entries):
    with zipfile.ZipFile(path, "w") as z:
        for name, data in entries.items():
            z.writestr(name, data)


class SiteReplaceTest(SiteTestBase):
    """Writing over a file that is there takes the delete right, for every SITE command that writes."""
    PROFILES = {1: {"KickingOn": "0"}}

    def setUp(self):
        super().setUp()
        srv = self.srv
        self.drop = srv.home("drop")
        write(os.path.join(self.drop, "existing.txt"), "theirs")
        write(os.path.join(self.drop, "src.txt"), "theirs")
        make_zip(os.path.join(self.drop, "victim.zip"), {"theirs.txt": "theirs"})
        # Download only in its home, a drop folder beside it.
        self.dl_home = srv.home("dl")
        srv.account("dl", "pw", self.dl_home, permissions="0000010000",
                    aliases=[(self.drop, "dropbox", "-w-", False)])
        # Zip, unzip, copy, read, write and make folders: no delete.
        self.nd_home = srv.home("nd")
        write(os.path.join(self.nd_home, "src.txt"), "mine")
        write(os.path.join(self.nd_home, "mine2.txt"), "mine2")
        make_zip(os.path.join(self.nd_home, "v.zip"), {"src.txt": "from v.zip"})
        make_zip(os.path.join(self.nd_home, "v2.zip"), {"existing.txt": "from v2.zip"})
        make_zip(os.path.join(self.nd_home, "new.zip"), {"fresh.txt": "fresh"})
        srv.account("nd", "pw", self.nd_home, permissions="1110011100",
                    aliases=[(self.drop, "drop2", "-w-", False)])
        # Every right in its home, none to delete in the drop folder.
        self.mv_home = srv.home("mv")
        write(os.path.join(self.mv_home, "src.txt"), "mv's")
        write(os.path.join(self.mv_home, "moved.txt"), "moved")
        srv.account("mv", "pw", self.mv_home, permissions=ALL, aliases=[(self.drop, "drop3", "-w-", False)])
        srv.start()

    def test_files_that_are_there_are_not_replaced_or_extended_without_the_delete_right(self):
        cases = [
            # (account, command, reply); no file of the drop folder or the home changes
            ("dl", "BUILDTREE emptyname /dropbox/existing.txt", [DENIED]),
            ("nd", "UNZIP v2.zip *.* /drop2", [DENIED]),
            ("nd", "MULTICOPY src.txt /drop2", ['451 Internal Error: "Service denied."']),
            ("nd", "ZIP /drop2/victim.zip src.txt", [DENIED]),
            ("nd", "UNZIP v.zip", [DENIED]),  # in its own home
            ("mv", "MULTIMOVE src.txt /drop3", ['451 Internal Error: "Service denied."']),
        ]
        drop_before = {name: read(os.path.join(self.drop, name)) for name in os.listdir(self.drop)}
        sessions = {user: self.login(user) for user in ("dl", "nd", "mv")}
        for user, line, reply in cases:
            with self.subTest(line=line):
                self.assertEqual(sessions[user].site(line), reply)
        self.assertEqual({name: read(os.path.join(self.drop, name)) for name in os.listdir(self.drop)}, drop_before)
        self.assertEqual(read(os.path.join(self.nd_home, "src.txt")), b"mine")
        self.assertEqual(read(os.path.join(self.mv_home, "src.txt")), b"mv's")

    def test_new_names_are_still_written(self):
        cases = [
            ("dl", "BUILDTREE emptyname /dropbox/list.txt", ["226 BuildTree succeeded"], "list.txt", b""),
            ("nd", "UNZIP new.zip *.* /drop2", ["226-Unzipped fresh.txt", "226 UNZIP succeeded, 1 files un-zipped."],
             "fresh.txt", b"fresh"),
            ("nd", "MULTICOPY mine2.txt /drop2", ["226 Multi operation succeeded."], "mine2.txt", b"mine2"),
            ("mv", "MULTIMOVE moved.txt /drop3", ["226 Multi operation succeeded."], "moved.txt", b"moved"),
            ("nd", "ZIP /drop2/new.zip src.txt", ["226-Zipped src.txt", "226 ZIP succeeded, 1 files zipped."],
             None, None),
        ]
        sessions = {user: self.login(user) for user in ("dl", "nd", "mv")}
        for user, line, reply, name, data in cases:
            with self.subTest(line=line):
                self.assertEqual(sessions[user].site(line), reply)
                if name:
                    self.assertEqual(read(os.path.join(self.drop, name)), data)
        with zipfile.ZipFile(os.path.join(self.drop, "new.zip")) as z:
            self.assertEqual(z.read("src.txt"), b"mine")


class SiteMultiLineReplyTest(SiteTestBase):
    """Every line of a multi-line reply carries the code of its last line, so ftplib reads it whole."""
    PROFILES = {1: {"KickingOn": "0"}}

    def setUp(self):
        super().setUp()
        self.home = self.srv.home("ml")
        write(os.path.join(self.home, "a.txt"), "a")
        write(os.path.join(self.home, "sub1", "b.txt"), "b")
        os.makedirs(os.path.join(self.home, "dest", "folder"))
        # The first entry unpacks, the second would replace a folder.
        make_zip(os.path.join(self.home, "two.zip"), {"one.txt": "1", "folder": "2"})
        self.srv.account("ml", "pw", self.home, permissions=ALL)
        self.srv.start()

    def test_failed_commands_answer_every_line_with_the_final_code(self):
        FOLDER = "451 COPY failed with: Cannot copy the folder sub1: name what it holds, as sub1/*."
        cases = [
            # (command, first line, final line's start)
            ("SITE COPY a.txt nodir/x/y.txt", "451-SKIPPED: a.txt", "451 COPY failed with: "),
            ("SITE UNZIP two.zip *.* dest", "451-Unzipped one.txt", "451 UNZIP failed with: "),
            # A folder is no file to copy: nothing is copied, and the reply says so.
            ("SITE COPY sub1 sub1copy", FOLDER, FOLDER),
            ("SITE COPY sub1/ sub1copy", FOLDER, FOLDER),
        ]
        ftp = self.srv.ftp(1, "ml", "pw")
        self.addCleanup(ftp.close)
        for line, first, final in cases:
            with self.subTest(line=line):
                with self.assertRaises(ftplib.error_temp) as caught:
                    ftp.sendcmd(line)
                lines = str(caught.exception).split("\n")
                self.assertTrue(lines[0].startswith(first), lines)
                self.assertTrue(lines[-1].startswith(final), lines)
                self.assertEqual([text[:3] for text in lines], ["451"] * len(lines), lines)
                self.assertEqual(ftp.sendcmd("NOOP")[:3], "200")
        self.assertFalse(os.path.exists(os.path.join(self.home, "sub1copy")))
        self.assertEqual(read(os.path.join(self.home, "dest", "one.txt")), b"1")


if __name__ == "__main__":
    unittest.main()
