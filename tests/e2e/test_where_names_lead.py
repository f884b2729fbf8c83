"""Where a client's name really leads decides: the rights are those of the folder a link or a shortcut file
reaches, not those of the name the client used; a shortcut file is read only when it is a plain file of the
tree (a FIFO, a device or a link in its place is no shortcut, and nothing waits for it); a name that leads out
of the tree answers the same whether its target is there or not. Against the real server program with
ftplib and raw control connections.
"""

import ctypes
import ftplib
import io
import os
import socket
import stat
import struct
import subprocess
import sys
import unittest

from dvftpsrv import ParvexServer, wait_until
from harness import PATIENCE, write_shortcut
from session_policy_support import login, passive_address, reply, write

# zip, unzip, copy, execute, change password, download, upload, make folder, delete, remove folder
ALL = "1111111111"
DENIED = "501 Permission denied."


class Session:
    """A logged-in raw control connection (source 127.0.0.1: never banned)."""

    def __init__(self, case, srv, user="ann", profile=1):
        self.control = srv.raw(profile)
        case.addCleanup(self.control.close)
        case.assertTrue(self.control.line().startswith("220 "))
        lines = login(self.control, user, "pw")
        case.assertEqual(lines[-1], "230 User %s logged in." % user, lines)

    def command(self, text):
        """The lines of the command's reply."""
        self.control.send(text + "\r\n")
        return reply(self.control)

    def final(self, text):
        return self.command(text)[-1]


class RightsWhereTheLinkLeadsTest(unittest.TestCase):
    """An account with every right in its home folder and a read-only virtual folder /bin; a local user who
    may write in the home folder's drop/ links it to /bin's target."""

    def setUp(self):
        srv = ParvexServer(profiles={1: {"KickingOn": "0", "AllowSiteExec": "1"}})
        self.addCleanup(srv.cleanup)
        self.srv = srv
        self.home = srv.home("ann")
        self.tools = srv.home("tools")
        self.shared = srv.home("shared")
        # Programs run as "nobody" under a root server: the way to them must be open.
        for folder in (srv.base, srv.ftp_base, os.path.dirname(self.home), self.tools):
            os.chmod(folder, 0o755)
        os.chmod(self.home, 0o777)
        write(os.path.join(self.home, "a.txt"), b"a")
        write(os.path.join(self.tools, "tool.sh"), b'#!/bin/sh\ntouch "ran-$1"\n')
        os.chmod(os.path.join(self.tools, "tool.sh"), 0o755)
        os.makedirs(os.path.join(self.home, "drop"))
        os.symlink(self.tools, os.path.join(self.home, "drop", "binlink"))
        # A local user's program in the folder the client may write.
        write(os.path.join(self.home, "drop", "evil"), b'#!/bin/sh\ntouch "ran-evil"\n')
        os.chmod(os.path.join(self.home, "drop", "evil"), 0o755)
        # Two virtual folders of one folder, and one whose target lies in the home folder.
        os.makedirs(os.path.join(self.home, "inner"))
        srv.account("ann", "pw", self.home, permissions=ALL, multi="1",
                    aliases=[(self.tools, "bin", "r--", False), (self.shared, "pub", "rwd", False),
                             (self.shared, "pubro", "r--", False),
                             (os.path.join(self.home, "inner"), "innerro", "r--", False)])
        srv.start()

    def listing(self, folder):
        return sorted(os.listdir(folder))

    def test_writing_through_a_link_into_a_read_only_virtual_folder_is_refused(self):
        s = Session(self, self.srv)
        before = self.listing(self.tools)
        cases = [
            # (command lines, the last reply)
            (["STOR /drop/binlink/new.txt"], "550 Permission denied - STOR"),
            (["MKD /drop/binlink/newdir"], "550 '/drop/binlink/newdir': can't create directory."),
            (["RNFR /a.txt", "RNTO /drop/binlink/moved.txt"], "550 Cannot RNTO."),
            (["RNFR /drop/binlink/tool.sh"], "550 Cannot RNFR."),
            (["DELE /drop/binlink/tool.sh"], "550 Permission denied: DELE."),
            (["SITE COPY /a.txt /drop/binlink/copied"], DENIED),
            (["APPE /drop/binlink/tool.sh"], "550 Cannot APPE."),
            # The same folder named by its virtual folder: refused alike.
            (["STOR /bin/new.txt"], "550 Permission denied - STOR"),
            (["MKD /bin/newdir"], "550 '/bin/newdir': can't create directory."),
        ]
        for lines, expected in cases:
            with self.subTest(lines=lines):
                if lines[0].startswith(("STOR", "APPE")):
                    s.command("PASV")
                for line in lines:
                    final = s.final(line)
                self.assertEqual(final, expected)
                self.assertEqual(self.listing(self.tools), before)
        # Reading through the link is what the folder allows, and keeps working.
        with ftplib.FTP() as ftp:
            ftp.connect("127.0.0.1", self.srv.ports[1], timeout=PATIENCE)
            ftp.login("ann", "pw")
            data = io.BytesIO()
            self.assertEqual(ftp.retrbinary("RETR /drop/binlink/tool.sh", data.write), "226 File sent ok")
            self.assertIn(b"ran-", data.getvalue())
            self.assertEqual(ftp.size("/drop/binlink/tool.sh"), len(data.getvalue()))
            # The folder the client may write takes uploads as before.
            self.assertEqual(ftp.storbinary("STOR /drop/mine.txt", io.BytesIO(b"mine")), "226 File received ok")
        self.assertTrue(os.path.exists(os.path.join(self.home, "drop", "mine.txt")))

    def test_where_two_roots_hold_the_same_folder_the_smaller_rights_apply(self):
        s = Session(self, self.srv)
        cases = [
            # (path written, through which names)
            "/pub/new.txt",       # "pub" may write, but "pubro" holds the same folder read-only
            "/pubro/new.txt",
            "/inner/new.txt",     # a folder of the home folder that a read-only virtual folder holds
            "/innerro/new.txt",
        ]
        for path in cases:
            with self.subTest(path=path):
                s.command("PASV")
                self.assertEqual(s.final("STOR " + path), "550 Permission denied - STOR")
        self.assertEqual(os.listdir(self.shared), [])
        self.assertEqual(os.listdir(os.path.join(self.home, "inner")), [])

    def test_exec_judges_the_program_where_it_really_is(self):
        s = Session(self, self.srv)
        # The local user's program lies where the client may write: refused.
        self.assertEqual(s.command("SITE EXEC /drop/evil"), [DENIED])
        # Moving it into the read-only folder through the link is refused, so it never runs from there.
        self.assertEqual(s.final("RNFR /drop/evil"), "350 File exists, ready for destination name.")
        self.assertEqual(s.final("RNTO /drop/binlink/tool"), "550 Cannot RNTO.")
        self.assertEqual(s.command("SITE EXEC /bin/tool"), ["451 EXEC failed - code: 2"])
        # The administrator's program, named through the link, runs as the folder it lies in allows.
        self.assertEqual(s.command("SITE EXEC /drop/binlink/tool.sh viaLink"), ["226 EXEC succeeded"])
        self.assertTrue(wait_until(lambda: os.path.exists(os.path.join(self.home, "ran-viaLink"))))
        self.assertFalse(os.path.exists(os.path.join(self.home, "ran-evil")))
        self.assertEqual(sorted(os.listdir(self.tools)), ["tool.sh"])


# Names of Linux's inotify interface (<sys/inotify.h>).
IN_ACCESS = 0x1
IN_OPEN = 0x20
IN_NONBLOCK = os.O_NONBLOCK
IN_CLOEXEC = os.O_CLOEXEC


class FolderOpens:
    """The names opened in a folder while it is watched (inotify)."""

    def __init__(self, folder):
        self.libc = ctypes.CDLL(None, use_errno=True)
        self.fd = self.libc.inotify_init1(IN_NONBLOCK | IN_CLOEXEC)
        if self.fd < 0:
            raise OSError(ctypes.get_errno(), "inotify_init1")
        if self.libc.inotify_add_watch(self.fd, os.fsencode(folder), IN_OPEN | IN_ACCESS) < 0:
            raise OSError(ctypes.get_errno(), "inotify_add_watch")

    def names(self):
        seen = []
        while True:
            try:
                data = os.read(self.fd, 65536)
            except BlockingIOError:
                return seen
            at = 0
            while at + 16 <= len(data):
                _, _, _, length = struct.unpack_from("iIII", data, at)
                seen.append(data[at + 16:at + 16 + length].rstrip(b"\0").decode())
                at += 16 + length

    def close(self):
        os.close(self.fd)


class ShortcutFilesNeverWaitTest(unittest.TestCase):
    """Shortcut names whose file is a FIFO, a device or a link: the commands that read shortcuts answer, and
    every other session and every new client are served meanwhile."""

    def setUp(self):
        srv = ParvexServer(profiles={1: {"KickingOn": "0"}})
        self.addCleanup(srv.cleanup)
        self.srv = srv
        self.home = srv.home("ann")
        self.outside = os.path.join(srv.base, "outside")
        os.makedirs(os.path.join(self.home, "sub"))
        write(os.path.join(self.outside, "secret.txt"), b"secret")
        # A shortcut outside the tree that would lead into it: it must never be opened.
        write_shortcut(os.path.join(self.outside, "o.lnk"), os.path.join(self.home, "sub"))
        self.fifo = os.path.join(self.home, "fifo.lnk")
        os.mkfifo(self.fifo)
        self.addCleanup(self.release_fifo)
        os.symlink(os.path.join(self.outside, "o.lnk"), os.path.join(self.home, "out.lnk"))
        os.symlink(os.path.join(self.outside, "gone.lnk"), os.path.join(self.home, "gone.lnk"))
        self.kinds = ["fifo", "out", "gone"]
        try:
            os.mknod(os.path.join(self.home, "device.lnk"), 0o600 | stat.S_IFCHR, os.makedev(1, 3))
            self.kinds.append("device")
        except PermissionError:
            pass  # making a device takes root: the FIFO stands for what may block
        srv.account("ann", "pw", self.home, permissions=ALL, multi="1")
        srv.start()

    def release_fifo(self):
        """Lets a server that waits on the FIFO go, so that a failing test still ends."""
        try:
            os.close(os.open(self.fifo, os.O_WRONLY | os.O_NONBLOCK))
        except OSError:
            pass

    def others_are_served(self, other):
        self.assertEqual(other.final("NOOP"), "200 Ok. Parameter was ''.")
        fresh = self.srv.raw()
        self.addCleanup(fresh.close)
        self.assertTrue(fresh.line().startswith("220 "))

    def test_no_shortcut_name_holds_up_the_server(self):
        s = Session(self, self.srv)
        other = Session(self, self.srv)
        watch = FolderOpens(self.outside)
        self.addCleanup(watch.close)
        for kind in self.kinds:
            cases = [
                ("CWD /%s" % kind, "550 CWD failed. Directory /%s is not reachable." % kind),
                ("SIZE %s" % kind, "550 Command failed: File %s does not exist.." % kind),
                ("MDTM %s" % kind, "550 '%s': no such file or directory." % kind),
            ]
            for line, expected in cases:
                with self.subTest(kind=kind, line=line):
                    s.control.send(line + "\r\n")
                    self.others_are_served(other)
                    self.assertEqual(reply(s.control)[-1], expected)
            for line, refused in (("RETR %s" % kind, True), ("LIST -lsys %s" % kind, False), ("LIST -lsys", False)):
                with self.subTest(kind=kind, line=line):
                    address = passive_address(s.control)
                    s.control.send(line + "\r\n")
                    self.others_are_served(other)
                    first = reply(s.control)[-1]
                    if refused:
                        self.assertEqual(first[:4], "550 ", first)
                        continue
                    self.assertEqual(first[:4], "150 ", first)
                    with socket.create_connection(address, timeout=PATIENCE) as data:
                        while data.recv(65536):
                            pass
                    self.assertEqual(reply(s.control)[-1], "226 File sent ok")
        self.assertEqual(s.final("PWD"), '257 "/" is current directory.')
        self.assertNotIn("o.lnk", watch.names())
        self.assertTrue(os.path.exists(self.fifo))

    def test_a_fifo_swapped_in_for_a_shortcut_never_holds_up_the_server(self):
        write_shortcut(os.path.join(self.home, "docs.lnk"), os.path.join(self.home, "sub"))
        swapper = subprocess.Popen([sys.executable, "-c", SWAPPER, os.path.join(self.home, "docs.lnk"), self.fifo],
                                   stdout=subprocess.PIPE, text=True)
        self.addCleanup(swapper.stdout.close)
        self.addCleanup(swapper.wait)
        self.addCleanup(swapper.kill)
        self.assertEqual(swapper.stdout.readline().strip(), "ready")
        s = Session(self, self.srv)
        other = Session(self, self.srv)
        answers = set()
        for _ in range(200):
            s.control.send("CWD /docs\r\n")
            self.assertEqual(other.final("NOOP"), "200 Ok. Parameter was ''.")
            answers.add(reply(s.control)[-1])
            s.final("CWD /")
        self.assertLessEqual(answers, {'250 CWD command successful. "/docs" is current directory.',
                                       "550 CWD failed. Directory /docs is not reachable."})


# Swaps two names back and forth as fast as it can (renameat2 with RENAME_EXCHANGE), until it is killed. Says
# "ready" once it runs.
SWAPPER = r"""
import ctypes, os, sys
libc = ctypes.CDLL(None, use_errno=True)
a, b = (os.fsencode(p) for p in sys.argv[1:3])
if libc.renameat2(-100, a, -100, b, 2) != 0:
    sys.exit("renameat2: %s" % os.strerror(ctypes.get_errno()))
print("ready", flush=True)
while True:
    libc.renameat2(-100, a, -100, b, 2)
"""


class JobsActWhereTheyWereJudgedTest(unittest.TestCase):
    """A SITE job is judged on the serving thread and carried out on a worker. A local user who may write in the
    home folder swaps drop/dest, a folder the client may write, with a link to the read-only virtual folder /bin's
    target, back and forth as fast as it can: whichever the job meets, it acts only where it was judged, or fails
    with a reply; /bin's target never changes."""

    def setUp(self):
        # Commands judged through the link are refused: that never ends the session here.
        srv = ParvexServer(profiles={1: {"KickingOn": "0"}})
        self.addCleanup(srv.cleanup)
        self.srv = srv
        self.home = srv.home("ann")
        self.tools = srv.home("tools")
        write(os.path.join(self.home, "a.txt"), b"a")
        self.zip_with_one_file(os.path.join(self.home, "a.zip"))
        self.drop = os.path.join(self.home, "drop")
        os.makedirs(os.path.join(self.drop, "dest"))
        os.symlink(self.tools, os.path.join(self.drop, "swap"))
        # The folder the client may write, whichever name it has at the time.
        self.dest = os.open(os.path.join(self.drop, "dest"), os.O_RDONLY | os.O_DIRECTORY)
        self.addCleanup(os.close, self.dest)
        tools = os.open(self.tools, os.O_RDONLY | os.O_DIRECTORY)
        self.put_victims(tools)
        os.close(tools)
        srv.account("ann", "pw", self.home, permissions=ALL, aliases=[(self.tools, "bin", "r--", False)])
        srv.start()

    @staticmethod
    def zip_with_one_file(path):
        import zipfile
        with zipfile.ZipFile(path, "w") as archive:
            archive.writestr("unzipped.txt", "from the archive")

    @staticmethod
    def put_victims(folder):
        """What the jobs below may delete or move, where the client may (Folder: an open folder)."""
        for name in ("victim.txt", "moved.txt"):
            fd = os.open(name, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o644, dir_fd=folder)
            os.write(fd, b"keep")
            os.close(fd)
        try:
            os.mkdir("victimdir", dir_fd=folder)
        except FileExistsError:
            pass

    def contents(self, folder):
        found = {}
        for top, folders, files in os.walk(folder):
            for name in folders:
                found[os.path.relpath(os.path.join(top, name), folder) + "/"] = b""
            for name in files:
                with open(os.path.join(top, name), "rb") as f:
                    found[os.path.relpath(os.path.join(top, name), folder)] = f.read()
        return found

    def test_a_link_swapped_in_after_the_judgement_never_leads_the_job_elsewhere(self):
        jobs = [
            "SITE COPY /a.txt /drop/dest/copied.txt",
            "SITE MULTICOPY /a.txt /drop/dest",
            "SITE MULTIMOVE /drop/dest/moved.txt /",
            "SITE DELETE /drop/dest/victim.txt",
            "SITE DELTREE /drop/dest/victimdir",
            "SITE BUILDTREE /*.txt /drop/dest/list.txt",
            "SITE ZIP /drop/dest/a.zip /f:/a.txt",
            "SITE UNZIP /a.zip *.* /d:/drop/dest",
        ]
        swapper = subprocess.Popen([sys.executable, "-c", SWAPPER, os.path.join(self.drop, "dest"),
                                    os.path.join(self.drop, "swap")], stdout=subprocess.PIPE, text=True)
        self.addCleanup(swapper.stdout.close)
        self.addCleanup(swapper.wait)
        self.addCleanup(swapper.kill)
        self.assertEqual(swapper.stdout.readline().strip(), "ready")
        s = Session(self, self.srv)
        for job in jobs:
            with self.subTest(job=job):
                before = self.contents(self.tools)
                done = 0
                for _ in range(100):
                    self.put_victims(self.dest)
                    final = s.final(job)
                    self.assertRegex(final, r"^[2-5]\d\d ")
                    done += final.startswith("2")
                    self.assertEqual(self.contents(self.tools), before)
                # The race lets some of them through where the client may act.
                self.assertGreater(done, 0)

    def test_jobs_through_links_the_client_may_use_still_work(self):
        os.makedirs(os.path.join(self.home, "real"))
        os.symlink("real", os.path.join(self.home, "to-real"))
        os.symlink("a.txt", os.path.join(self.home, "to-a.txt"))
        os.symlink("a.zip", os.path.join(self.home, "to-a.zip"))
        s = Session(self, self.srv)
        real = os.path.join(self.home, "real")
        cases = [
            # (job, its reply, what is in real/ then)
            ("SITE COPY /to-a.txt /to-real/", "226 COPY succeeded", {"to-a.txt": b"a"}),
            ("SITE MULTICOPY /to-a.txt;/a.txt /to-real/sub", "226 Multi operation succeeded.",
             {"sub/": b"", "sub/to-a.txt": b"a", "sub/a.txt": b"a"}),
            ("SITE BUILDTREE /to-real/sub/*.txt /to-real/list.txt", "226 BuildTree succeeded",
             {"list.txt": b"/real/sub/a.txt\r\n/real/sub/to-a.txt\r\n"}),
            ("SITE UNZIP /to-a.zip *.* /d:/to-real", "226 UNZIP succeeded, 1 files un-zipped.", {"unzipped.txt": b"from the archive"}),
            ("SITE DELTREE /to-real/sub", "226 Deltree succeeded.", {}),
        ]
        expected = {}
        for job, answer, added in cases:
            with self.subTest(job=job):
                self.assertEqual(s.final(job), answer)
                expected.update(added)
                if job.startswith("SITE DELTREE"):
                    expected = {k: v for k, v in expected.items() if not k.startswith("sub/")}
                self.assertEqual(self.contents(real), expected)
        # Deleting a link takes the link away, never where it leads.
        self.assertEqual(s.final("SITE DELETE /to-a.txt"), "226 Delete succeeded.")
        self.assertFalse(os.path.lexists(os.path.join(self.home, "to-a.txt")))
        self.assertTrue(os.path.exists(os.path.join(self.home, "a.txt")))


class OutsideAnswersAlikeTest(unittest.TestCase):
    """A name that leads out of the tree gets the same answer whether what it leads to is there or not."""

    def test_the_answer_tells_nothing_of_what_lies_outside(self):
        srv = ParvexServer(profiles={1: {"KickingOn": "0"}})
        self.addCleanup(srv.cleanup)
        home = srv.home("ann")
        outside = os.path.join(srv.base, "outside")
        os.makedirs(os.path.join(outside, "there"))
        for name, target in (("there", "there"), ("missing", "missing")):
            os.symlink(os.path.join(outside, target), os.path.join(home, "link-" + name))
            write_shortcut(os.path.join(home, "short-%s.lnk" % name), os.path.join(outside, target))
        srv.account("ann", "pw", home, permissions=ALL)
        srv.start()
        s = Session(self, srv)
        for form in ("CWD /%s", "SIZE %s", "MDTM %s", "CWD %s/sub", "SIZE %s/x", "MKD %s/x"):
            for kind in ("link", "short"):
                with self.subTest(form=form, kind=kind):
                    there = s.final(form % (kind + "-there"))
                    missing = s.final(form % (kind + "-missing"))
                    self.assertEqual(there.replace("-there", "-NAME"), missing.replace("-missing", "-NAME"))
                    self.assertRegex(there, r"^55\d ")
        self.assertEqual(os.listdir(os.path.join(outside, "there")), [])


if __name__ == "__main__":
    unittest.main()
