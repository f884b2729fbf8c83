"""Work a client shapes, against the real server: trees far deeper than the system's path limit, an
archive that would make one, a client that leaves while its job runs, and many files removed by a
wildcard while another session is served.

Python's own tree functions recurse and stop far short of these depths; the trees here are made and read
one folder handle at a time.
"""

import os
import socket
import struct
import subprocess
import zipfile

from dvftpsrv import wait_until
from test_site_commands import ALL, Session, SiteTestBase, ZerosTestBase, tree, write

DEPTH = 20000
FOLDER = os.O_RDONLY | os.O_DIRECTORY


def make_chain(top, levels, leaf="leaf.txt"):
    """The folder top and Levels folders "d" one in the other below it, a small file Leaf in the last."""
    os.makedirs(top)
    fd = os.open(top, FOLDER)
    try:
        for _ in range(levels):
            os.mkdir("d", dir_fd=fd)
            below = os.open("d", FOLDER | os.O_NOFOLLOW, dir_fd=fd)
            os.close(fd)
            fd = below
        file = os.open(leaf, os.O_WRONLY | os.O_CREAT, 0o644, dir_fd=fd)
        os.write(file, b"leaf\n")
        os.close(file)
    finally:
        os.close(fd)


def chain_depth(top):
    """How many folders "d" lie one in the other below top, and the names in the last one."""
    fd = os.open(top, FOLDER)
    levels = 0
    try:
        while "d" in os.listdir(fd):
            below = os.open("d", FOLDER | os.O_NOFOLLOW, dir_fd=fd)
            os.close(fd)
            fd = below
            levels += 1
        return levels, sorted(os.listdir(fd))
    finally:
        os.close(fd)


def remove_tree(path):
    """Removes a tree of any depth (rm goes down one folder handle at a time; Python's own tree
    functions recurse and stop far short of such depths)."""
    subprocess.run(["rm", "-rf", "--", path], check=True)


def deep_archive(path, name):
    """An archive of one stored entry of that name (written by hand: the name may be longer than zipfile
    writes without complaint)."""
    data = b"x"
    encoded = name.encode()
    local = struct.pack("<IHHHHHIIIHH", 0x04034B50, 20, 0, 0, 0, 0x21, 0x8CDC1683, 1, 1, len(encoded), 0)
    central = struct.pack("<IHHHHHHIIIHHHHHII", 0x02014B50, 20, 20, 0, 0, 0, 0x21, 0x8CDC1683, 1, 1, len(encoded),
                          0, 0, 0, 0, 0, 0)
    with open(path, "wb") as f:
        f.write(local + encoded + data)
        offset = len(local) + len(encoded) + len(data)
        f.write(central + encoded)
        f.write(struct.pack("<IHHHHIIH", 0x06054B50, 0, 0, 1, 1, len(central) + len(encoded), offset, 0))


def site(session, command):
    """The reply lines of a SITE command, without the lines that only keep a slow job's client waiting."""
    return [line for line in session.site(command) if line != "226-Still working."]


class DeepTreeJobsTest(SiteTestBase):
    """A client may build a tree far beyond the system's path limit (MKD and CWD in a row): every SITE job on
    it ends with its reply, and the server goes on serving."""

    def setUp(self):
        super().setUp()
        self.home = self.srv.home("deep")
        self.addCleanup(lambda: remove_tree(self.home))
        make_chain(os.path.join(self.home, "t"), DEPTH)
        self.srv.account("deep", "pw", self.home, permissions=ALL)
        self.srv.start()

    def test_jobs_on_a_tree_twenty_thousand_folders_deep_end_with_their_replies(self):
        s = self.login("deep")
        self.assertEqual(site(s, "COPY t/* c/"), ["226-Copied: leaf.txt", "226 COPY succeeded"])
        self.assertEqual(chain_depth(os.path.join(self.home, "c")), (DEPTH, ["leaf.txt"]))

        self.assertEqual(site(s, "ZIP t.zip /f:t /s"), ["226-Zipped leaf.txt", "226 ZIP succeeded, 1 files zipped."])
        with zipfile.ZipFile(os.path.join(self.home, "t.zip")) as z:
            self.assertEqual(z.namelist(), ["t/" + "d/" * DEPTH + "leaf.txt"])

        self.assertEqual(site(s, "BUILDTREE t/* list.txt"), ["226 BuildTree succeeded"])
        with open(os.path.join(self.home, "list.txt"), "rb") as f:
            self.assertEqual(f.read(), ("/t/" + "d/" * DEPTH + "leaf.txt\r\n").encode())

        self.assertEqual(site(s, "DELTREE c"), ["226 Deltree succeeded."])
        self.assertEqual(site(s, "DELTREE t"), ["226 Deltree succeeded."])
        self.assertEqual(sorted(os.listdir(self.home)), ["list.txt", "t.zip"])
        other = self.login("deep", source="127.0.0.3")
        self.assertEqual(other.command("NOOP"), ["200 Ok. Parameter was ''."])
        self.assertEqual(s.command("NOOP"), ["200 Ok. Parameter was ''."])


class DeepChangeFolderTest(SiteTestBase):
    """CWD down a chain of folders, pipelined as a client that builds or mirrors such a tree sends them, past
    the depth at which the system can no longer name the folder (each reply names it, so the chain is kept to
    a few thousand folders)."""
    LEVELS = 2500

    def setUp(self):
        super().setUp()
        self.home = self.srv.home("deep")
        self.addCleanup(lambda: remove_tree(self.home))
        make_chain(os.path.join(self.home, "t"), self.LEVELS)
        self.srv.account("deep", "pw", self.home, permissions=ALL)
        self.srv.start()

    def test_cwd_goes_down_the_tree_one_name_at_a_time(self):
        s = self.login("deep")
        s.control.send("CWD t\r\n" + "CWD d\r\n" * self.LEVELS + "PWD\r\n")
        for level in range(self.LEVELS + 1):
            self.assertEqual(s.reply(), ['250 CWD command successful. "/t' + "/d" * level + '" is current directory.'])
        self.assertEqual(s.reply(), ['257 "/t' + "/d" * self.LEVELS + '" is current directory.'])
        # What lies below the current folder is reached from there, and so is what lies above it.
        self.assertEqual(s.command("SIZE leaf.txt"), ["213 5"])
        self.assertEqual(s.command("CDUP")[-1][:4], "250 ")
        self.assertEqual(s.command("SIZE d/leaf.txt"), ["213 5"])


class LeavingClientTest(ZerosTestBase):
    """A job whose client has gone stops, and leaves nothing behind."""

    def setUp(self):
        super().setUp()
        self.srv.start()

    def test_a_zip_whose_client_has_gone_writes_no_archive(self):
        for how in ("close", "reset"):
            s = Session(self.srv, "zed", "pw")
            s.control.send("SITE ZIP /X:zeros.zip /f:zeros.bin\r\n")
            if how == "reset":
                # Once the server has read the command: a reset throws away what it has not read.
                self.assertTrue(wait_until(lambda: self.day_log().count("| Command: SITE ZIP") == 2))
                s.control.sock.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
            s.control.close()
            stopped = "SITE ZIP stopped: the client has gone."
            self.assertTrue(wait_until(lambda: self.day_log().count(stopped) == (1 if how == "close" else 2)), how)
            # Neither the archive nor a part of it is left.
            self.assertEqual(tree(self.home), ["zeros.bin"], how)
        self.assertEqual(self.login("zed").command("NOOP"), ["200 Ok. Parameter was ''."])


class DeepArchiveTest(SiteTestBase):
    """An archive whose one entry makes a tree: a name far beyond the system's path limit is refused, and
    the folders a name within it makes count against the quota, before anything is written."""

    def setUp(self):
        super().setUp()
        self.home = self.srv.home("quota")
        self.srv.account("quota", "pw", self.home, permissions=ALL, quota=1)  # 1 MB
        deep_archive(os.path.join(self.home, "deep.zip"), "d/" * 32000 + "x.txt")
        deep_archive(os.path.join(self.home, "tall.zip"), "d/" * 1000 + "x.txt")
        self.srv.start()

    def test_a_tree_of_folders_is_refused_before_it_is_written_and_the_quota_holds(self):
        s = self.login("quota")
        for _ in range(4):
            reply = s.site("UNZIP deep.zip")
            self.assertRegex(reply[-1], r'^451 UNZIP failed with: Entry "(d/){32}\.\.\." would make a path longer '
                                        r"than the system's 4096 bytes\.$")
            # A thousand folders take 4 MB or more of the disk, beyond what the 1 MB quota leaves.
            reply = s.site("UNZIP tall.zip")
            self.assertRegex(reply[-1], r"^451 UNZIP failed with: The files would take more than the \d+ bytes "
                                        r"allowed\.$")
        self.assertEqual(tree(self.home), ["deep.zip", "tall.zip"])
        # The quota still leaves what it left.
        write(os.path.join(self.home, "src", "small.txt"), b"s" * 1000)
        self.assertEqual(s.site("COPY src/small.txt copy.txt"), ["226-Copied: small.txt", "226 COPY succeeded"])


class WildcardDeleteTest(SiteTestBase):
    FILES = 100000

    def setUp(self):
        super().setUp()
        self.home = self.srv.home("many")
        folder = os.path.join(self.home, "w")
        os.makedirs(folder)
        fd = os.open(folder, FOLDER)
        try:
            for i in range(self.FILES):
                os.close(os.open("f%06d" % i, os.O_WRONLY | os.O_CREAT, 0o644, dir_fd=fd))
        finally:
            os.close(fd)
        self.srv.account("many", "pw", self.home, permissions=ALL)
        self.srv.start()

    def test_another_session_is_answered_while_a_wildcard_delete_runs(self):
        deleting = self.login("many")
        other = self.login("many", source="127.0.0.3")
        deleting.control.send("SITE DELETE w/f*\r\n")
        # Deleting went on meanwhile: the last of the files (they go in name order) was still there.
        self.assertEqual(other.command("NOOP"), ["200 Ok. Parameter was ''."])
        self.assertTrue(os.path.exists(os.path.join(self.home, "w", "f%06d" % (self.FILES - 1))))
        self.assertEqual(deleting.reply()[-1], "226 Delete succeeded.")
        self.assertEqual(os.listdir(os.path.join(self.home, "w")), [])
