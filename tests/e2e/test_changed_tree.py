"""What the server checks is what it uses: a name swapped for a link, or a folder renamed and replaced, between
the check of a command and its use (a transfer's data connection, a SITE job, the few steps of a listing or a
delete, an event's actions) never leads out of the served tree. Against the engine alone and the real server
program; the outside file is checked never sent and never written.
"""

import os
import socket
import subprocess
import sys
import time
import unittest
import zipfile

from dvftpsrv import ParvexServer, wait_until
from harness import PATIENCE, ServerProcess, receive_all
from session_policy_support import login, passive_address, read, reply, write

SECRET = b"outside the tree: never to be sent"
VICTIM = b"outside the tree: never to be written"
ROUNDS = 300  # attempts of a command while a folder is swapped back and forth

# Swaps two names back and forth as fast as it can (renameat2 with RENAME_EXCHANGE, so that each name always
# stands for something), until it is killed. Says "ready" once it runs.
SWAPPER = r"""
import ctypes, os, sys
libc = ctypes.CDLL(None, use_errno=True)
a, b = (os.fsencode(p) for p in sys.argv[1:3])
if libc.renameat2(-100, a, -100, b, 2) != 0 or libc.renameat2(-100, a, -100, b, 2) != 0:
    sys.exit("renameat2: %s" % os.strerror(ctypes.get_errno()))
print("ready", flush=True)
while True:
    libc.renameat2(-100, a, -100, b, 2)
"""


def swap_for_link(path, target):
    if os.path.lexists(path):
        os.unlink(path)
    os.symlink(target, path)


class EngineAlone:
    """minimal-ftpd serving one folder; the other party is a local user."""

    def __init__(self, case):
        self.srv = ServerProcess.minimal_ftpd(user="ann", password="pw")
        self.srv.start()
        case.addCleanup(self.srv.stop)
        self.case = case
        self.home = os.path.realpath(self.srv.root)
        self.outside = os.path.join(self.srv.base, "outside")

    def session(self):
        c = self.srv.raw()
        self.case.addCleanup(c.close)
        self.case.assertEqual(c.line(), "220 minimal-ftpd ready.")
        self.case.assertEqual(c.cmd("USER ann"), "331 Password required for ann.")
        self.case.assertEqual(c.cmd("PASS pw"), "230 User ann logged in.")
        return c

    def rename(self, old, new):
        os.rename(os.path.join(self.home, old), os.path.join(self.home, new))


class ServerProgram:
    """DvFtpSrv with one account; the other party is a second session of it."""

    def __init__(self, case):
        # A refusal of a path that is a link out (half the attempts of a race) counts as no abuse here.
        srv = ParvexServer(profiles={1: {"KickingOn": "0"}})
        case.addCleanup(srv.cleanup)
        self.home = os.path.realpath(srv.home("ann"))
        # zip, copy, download, upload, make folder, delete, remove folder
        srv.account("ann", "pw", self.home, permissions="1010011111", multi="1")
        srv.start()
        self.srv = srv
        self.case = case
        self.outside = os.path.join(srv.base, "outside")
        self.other = None

    def session(self):
        c = self.srv.raw()
        self.case.addCleanup(c.close)
        self.case.assertTrue(reply(c)[-1].startswith("220 "))
        self.case.assertEqual(login(c, "ann", "pw")[-1], "230 User ann logged in.")
        return c

    def rename(self, old, new):
        if self.other is None:
            self.other = self.session()
        self.case.assertEqual(self.other.cmd("RNFR " + old), "350 File exists, ready for destination name.")
        self.case.assertTrue(self.other.cmd("RNTO " + new).startswith("250 "))


class TreeChanges:
    SERVER = None

    def setUp(self):
        self.server = self.SERVER(self)
        self.home = self.server.home
        self.outside = self.server.outside
        write(os.path.join(self.outside, "secret"), SECRET)
        write(os.path.join(self.outside, "victim"), VICTIM)

    def at_home(self, *parts):
        return os.path.join(self.home, *parts)

    def transfer(self, c, command, name, meanwhile, upload=None):
        """Command on a passive data connection; Meanwhile runs after its 150 and before the data connection
        opens. What was received (None for an upload) and the closing reply."""
        address = passive_address(c)
        answer = c.cmd("%s %s" % (command, name))
        self.assertTrue(answer.startswith("150 "), answer)
        meanwhile()
        data = socket.create_connection(address, timeout=PATIENCE)
        received = None
        try:
            if upload is None:
                received = receive_all(data)
            else:
                data.sendall(upload)
        except OSError:
            pass  # the server ended the transfer
        finally:
            data.close()
        return received, c.line()

    def assertOutsideUntouched(self):
        self.assertEqual(read(os.path.join(self.outside, "secret")), SECRET)
        self.assertEqual(read(os.path.join(self.outside, "victim")), VICTIM)

    def test_a_name_swapped_for_a_link_after_the_command(self):
        c = self.server.session()
        victim = os.path.join(self.outside, "victim")

        write(self.at_home("innocent.txt"), b"innocent")
        received, closing = self.transfer(c, "RETR", "innocent.txt", lambda: swap_for_link(
            self.at_home("innocent.txt"), os.path.join(self.outside, "secret")))
        with self.subTest(command="RETR"):
            self.assertEqual(received, b"innocent")  # the file as it was when checked
            self.assertEqual(closing, "226 File sent ok")

        for command, name, before in (("STOR", "new.txt", None), ("STOR", "old.txt", b"old"),
                                      ("APPE", "log.txt", b"log")):
            with self.subTest(command=command, name=name):
                if before is not None:
                    write(self.at_home(name), before)
                _, closing = self.transfer(c, command, name, lambda: swap_for_link(self.at_home(name), victim),
                                           upload=b"ATTACK")
                self.assertTrue(closing.startswith("426 ") or closing.startswith("550 "), closing)
                self.assertTrue(os.path.islink(self.at_home(name)))
                self.assertOutsideUntouched()

    def test_a_folder_renamed_and_replaced_meanwhile(self):
        # A link that leads out already lies in the tree; the server refuses to follow it when asked directly.
        c = self.server.session()
        write(self.at_home("Y", "f"), b"inside")
        os.mkdir(self.at_home("X"))
        os.symlink(os.path.join(self.outside, "secret"), self.at_home("X", "f"))
        self.assertTrue(c.cmd("RETR X/f").startswith("5"))

        def replace_folder(name, replacement):
            return lambda: (self.server.rename(name, name + ".old"), self.server.rename(replacement, name))

        received, closing = self.transfer(c, "RETR", "Y/f", replace_folder("Y", "X"))
        with self.subTest(command="RETR"):
            self.assertEqual((received, closing), (b"inside", "226 File sent ok"))

        write(self.at_home("Z", "g"), b"inside")
        os.mkdir(self.at_home("W"))
        os.symlink(os.path.join(self.outside, "victim"), self.at_home("W", "g"))
        _, closing = self.transfer(c, "STOR", "Z/g", replace_folder("Z", "W"), upload=b"ATTACK")
        self.assertEqual(closing, "226 File received ok")
        self.assertEqual(read(self.at_home("Z.old", "g")), b"ATTACK")  # written where it was checked
        self.assertOutsideUntouched()

    def swapping(self, name, target):
        """Swaps the folder Name with a link to Target until the test ends, or the call returned is made."""
        link = self.at_home(name + ".link")
        os.symlink(target, link)
        swapper = subprocess.Popen([sys.executable, "-c", SWAPPER, self.at_home(name), link],
                                   stdout=subprocess.PIPE, text=True)

        def stop():
            swapper.kill()
            swapper.wait()
            swapper.stdout.close()

        self.addCleanup(stop)
        self.assertEqual(swapper.stdout.readline().strip(), "ready")
        return stop

    def test_listings_and_deletes_while_a_folder_is_swapped_for_a_link(self):
        write(self.at_home("D", "inside-only.txt"), b"x")
        write(os.path.join(self.outside, "outside-only.txt"), b"x")
        write(os.path.join(self.outside, "f.txt"), VICTIM)
        folder = os.open(self.at_home("D"), os.O_RDONLY | os.O_DIRECTORY)
        self.addCleanup(os.close, folder)
        self.swapping("D", self.outside)
        c = self.server.session()
        listed = b""
        for _ in range(ROUNDS):
            address = passive_address(c)
            answer = c.cmd("LIST D")
            if not answer.startswith("150 "):
                continue
            data = socket.create_connection(address, timeout=PATIENCE)
            listed += receive_all(data)
            data.close()
            c.line()
        with self.subTest(command="LIST"):
            self.assertEqual(listed.count(b"outside-only"), 0, "the outside folder was listed")
            self.assertGreater(listed.count(b"inside-only"), 0)  # the race was run, not always refused
        for _ in range(ROUNDS):
            os.close(os.open("f.txt", os.O_CREAT | os.O_WRONLY, dir_fd=folder))
            c.cmd("DELE D/f.txt")
        with self.subTest(command="DELE"):
            self.assertTrue(os.path.exists(os.path.join(self.outside, "f.txt")), "the outside file was deleted")
            self.assertEqual(read(os.path.join(self.outside, "f.txt")), VICTIM)
            self.assertTrue(os.path.exists(os.path.join(self.outside, "outside-only.txt")))


class EngineAloneTest(TreeChanges, unittest.TestCase):
    SERVER = EngineAlone


class ServerProgramTest(TreeChanges, unittest.TestCase):
    SERVER = ServerProgram

    def test_site_jobs_while_a_folder_is_swapped_for_a_link(self):
        """SITE COPY and ZIP walk a tree on a worker thread while a folder of it is swapped for a link out, and
        back."""
        for n in range(20):
            write(self.at_home("src", "a%02d.txt" % n), b"inside %d" % n)
            write(self.at_home("src", "sub", "b%02d.txt" % n), b"inside sub %d" % n)
        for n in range(20):
            write(os.path.join(self.outside, "b%02d.txt" % n), SECRET)
        stop = self.swapping(os.path.join("src", "sub"), self.outside)
        c = self.server.session()
        copied = 0
        for n in range(30):
            c.send("SITE COPY src/* copy%02d/\r\n" % n)
            lines = reply(c)
            self.assertRegex(lines[-1], "^(226|451) ")
            copied += sum(line.startswith("226-Copied: b") for line in lines)
        zipped = 0
        for n in range(30):
            c.send("SITE ZIP pack%02d.zip /f:src/sub/*\r\n" % n)
            lines = reply(c)
            self.assertRegex(lines[-1], "^(226|451) ")
            zipped += sum(line[3:].startswith("-Zipped ") for line in lines)  # under the final reply's code
        stop()
        self.assertGreater(zipped, 0)
        for n in range(30):
            archive = self.at_home("pack%02d.zip" % n)
            if os.path.exists(archive):
                with zipfile.ZipFile(archive) as packed:
                    for member in packed.namelist():
                        self.assertNotEqual(packed.read(member), SECRET, "%s in %s" % (member, archive))
        self.assertGreater(copied, 0)  # the race was run, not always refused
        for n in range(30):
            for folder, _, files in os.walk(self.at_home("copy%02d" % n)):
                for name in files:
                    path = os.path.join(folder, name)
                    self.assertNotEqual(read(path), SECRET, path)
        self.assertOutsideUntouched()
        self.assertEqual(sorted(os.listdir(self.outside)),
                         sorted(["secret", "victim"] + ["b%02d.txt" % n for n in range(20)]))

    def day_log(self):
        try:
            return self.server.srv.log_file("%s_1.html" % time.strftime("%Y%m%d"))
        except FileNotFoundError:
            return ""

    def test_the_transfer_log_gives_the_size_of_the_file_sent(self):
        c = self.server.session()
        write(self.at_home("innocent.txt"), b"innocent")
        received, closing = self.transfer(c, "RETR", "innocent.txt", lambda: swap_for_link(
            self.at_home("innocent.txt"), os.path.join(self.outside, "secret")))
        self.assertEqual((received, closing), (b"innocent", "226 File sent ok"))
        transfers = lambda: self.server.srv.log_file("trx%s_1.log" % time.strftime("%Y %m")).splitlines()
        self.assertTrue(wait_until(lambda: os.path.exists(os.path.join(
            self.server.srv.install, "Log", "trx%s_1.log" % time.strftime("%Y %m"))) and transfers()))
        self.assertEqual([line.split(" | ")[1:] for line in transfers()],
                         [["Download", "ann", "127.0.0.1", self.at_home("innocent.txt"), str(len(b"innocent"))]])

    def test_the_actions_of_an_upload_event_act_only_inside_the_tree(self):
        """The actions of an event run on a worker thread after the upload that fired it: the folder of the file
        swapped for a link out meanwhile has nothing outside copied or deleted."""
        srv = self.server.srv
        copies = os.path.join(srv.base, "copies")
        os.mkdir(copies)
        os.mkdir(self.at_home("in"))
        write(os.path.join(self.outside, "up.txt"), VICTIM)
        # The first action of the raced upload's run uploads the file to an FTP server held here, so that the
        # folder is swapped while the run waits, before the copy and the delete.
        holder = socket.create_server(("127.0.0.1", 0))
        self.addCleanup(holder.close)
        holder.settimeout(PATIENCE)
        kept, raced = self.at_home("in", "kept.txt"), self.at_home("in", "up.txt")
        srv.event(1, 1, 2, kept, dest=copies)  # "Upload of a specified File": copy
        srv.event(1, 1, 3, raced, host="127.0.0.1", port=holder.getsockname()[1])  # transfer
        srv.event(1, 1, 2, raced, dest=copies)  # copy
        srv.event(1, 1, 4, raced)  # delete
        self.assertEqual(srv.channel("9998|1|reinitialize"), "-OK")
        c = self.server.session()

        _, closing = self.transfer(c, "STOR", "in/kept.txt", lambda: None, upload=b"kept")
        self.assertEqual(closing, "226 File received ok")
        self.assertTrue(wait_until(lambda: "Issued  Event &quot;On Upload file&quot;" in self.day_log()),
                        self.day_log())
        self.assertEqual(read(os.path.join(copies, "kept.txt")), b"kept")

        _, closing = self.transfer(c, "STOR", "in/up.txt", lambda: None, upload=b"uploaded")
        self.assertEqual(closing, "226 File received ok")
        held, _ = holder.accept()
        os.rename(self.at_home("in"), self.at_home("in.old"))
        os.symlink(self.outside, self.at_home("in"))
        held.close()  # the transfer fails; the copy and the delete run now
        self.assertTrue(wait_until(lambda: "[ FAILED ]  Event &quot;On Upload file&quot;" in self.day_log()),
                        self.day_log())
        self.assertEqual(read(self.at_home("in.old", "up.txt")), b"uploaded")
        self.assertEqual(read(os.path.join(self.outside, "up.txt")), VICTIM)
        self.assertEqual(os.listdir(copies), ["kept.txt"])
        self.assertOutsideUntouched()


if __name__ == "__main__":
    unittest.main()
