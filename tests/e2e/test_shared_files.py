"""The files the real server DvFtpSrv shares with other programs, changed by those programs while clients log in:
another program's in-place save of the group file and of the profiles file (emptied, a pause with logins and a
re-read, then its text), many account-tool runs at once adding groups and events, and files that other systems wrote
(a byte order mark, lines that cannot be read). Each is checked in the files on disk and by real FTP logins."""

import ftplib
import os
import subprocess
import unittest

from dvftpsrv import ParvexServer, wait_until
from harness import PATIENCE, program_path

BUILT_IN = b"_Anonymous|1|1|||0000010000|0|0|1|0|0||10\r\n"


class SharedFilesTestCase(unittest.TestCase):
    def setUp(self):
        self.srv = ParvexServer(profiles={1: {"Anonymous": "1", "MsgAnonym": "Old anonymous welcome"}})
        self.addCleanup(self.srv.cleanup)
        # Both accounts may only read: their group-controlled groups lend the rest.
        self.srv.account("mia", "pw", self.srv.home("mia"), permissions="0000010000", groups="Makers")
        self.srv.account("leo", "pw", self.srv.home("leo"), permissions="0000010000", groups="Late")
        self.groups_file = os.path.join(self.srv.install, "Data", "UserGrps.dat")
        self.write(self.groups_file, BUILT_IN + b"Makers|0|1|||0000011100|0|0|1|0|0||10\r\n")
        open(os.path.join(self.srv.home("anonymous"), "from-the-old-text.txt"), "w").close()
        self.prepare()
        self.srv.start()

    def prepare(self):
        pass

    @staticmethod
    def write(path, data):
        with open(path, "wb") as f:
            f.write(data)

    @staticmethod
    def read(path):
        with open(path, "rb") as f:
            return f.read()

    def may_make_folders(self, user, name):
        """Whether the account's login may make a folder (its group's right)."""
        ftp = self.srv.ftp(1, user, "pw")
        try:
            ftp.mkd(name)
            return True
        except ftplib.error_perm:
            return False
        finally:
            ftp.quit()

    def anonymous_welcome(self):
        ftp = self.srv.ftp(1)
        try:
            return ftp.login("anonymous", "guest@example.test")
        finally:
            ftp.quit()

    def anonymous_files(self):
        """What an anonymous login lists in its home folder."""
        ftp = self.srv.ftp(1, "anonymous", "guest@example.test")
        try:
            return ftp.nlst()
        finally:
            ftp.quit()

    def in_place_save(self, path, text, pause):
        """Saves the file as an editor does in place: emptied, Pause runs, then the text is written."""
        with open(path, "r+b") as f:
            f.truncate(0)
            f.flush()
            pause()
            f.seek(0)
            f.write(text)


class InPlaceSaves(SharedFilesTestCase):
    def logins_and_a_reread(self, folder):
        # Meanwhile the server goes on with what it read before.
        self.assertIn("Old anonymous welcome", self.anonymous_welcome())
        self.assertEqual(self.anonymous_files(), ["from-the-old-text.txt"])
        self.assertTrue(self.may_make_folders("mia", folder))
        self.assertEqual(self.srv.channel("9998|1|reinitialize"), "-OK")
        self.assertTrue(self.may_make_folders("mia", folder + "-again"))
        self.assertIn("Old anonymous welcome", self.anonymous_welcome())

    def test_the_group_file_saved_in_place_holds_exactly_what_was_saved(self):
        text = self.read(self.groups_file) + b"Late|0|1|||0000011100|0|0|1|0|0||10\r\n"
        offset = self.srv.main_log_size()
        self.in_place_save(self.groups_file, text, lambda: self.logins_and_a_reread("during"))
        self.assertEqual(self.read(self.groups_file), text)
        # The next logins have its groups.
        self.assertTrue(self.may_make_folders("leo", "after"))
        self.assertTrue(self.may_make_folders("mia", "after"))
        self.assertEqual(self.read(self.groups_file), text)
        self.assertIn('UserGrps.dat" reads as incomplete (it holds no group): another program may be saving it.',
                      self.srv.main_log(offset))

    def test_the_profiles_file_saved_in_place_holds_exactly_what_was_saved(self):
        old_folder, new_folder = self.srv.home("anonymous"), self.srv.home("anonymous-new")
        open(os.path.join(new_folder, "from-the-new-text.txt"), "w").close()
        text = self.read(self.srv.profiles_file).replace(b"Old anonymous welcome", b"New anonymous welcome")
        text = text.replace(b"AnonymousDirectory=" + old_folder.encode(), b"AnonymousDirectory=" + new_folder.encode())
        offset = self.srv.main_log_size()
        self.in_place_save(self.srv.profiles_file, text, lambda: self.logins_and_a_reread("during"))
        self.assertEqual(self.read(self.srv.profiles_file), text)
        # An anonymous login reads the options afresh; the welcome follows the next re-read.
        self.assertEqual(self.anonymous_files(), ["from-the-new-text.txt"])
        self.assertEqual(self.srv.channel("9998|1|reinitialize"), "-OK")
        self.assertIn("New anonymous welcome", self.anonymous_welcome())
        self.assertTrue(self.may_make_folders("mia", "after"))
        self.assertEqual(self.read(self.srv.profiles_file), text)
        self.assertIn('ParvexProfiles.dat" reads as incomplete (it is empty): another program may be saving it.',
                      self.srv.main_log(offset))


class AccountToolAtOnce(SharedFilesTestCase):
    GROUPS = 40
    EVENTS = 30

    def prepare(self):
        # Each event of "User logs in" runs the script with its number.
        self.record = os.path.join(self.srv.base, "fired.txt")
        self.script = os.path.join(self.srv.base, "record.sh")
        with open(self.script, "w") as f:
            f.write("#!/bin/sh\necho \"$1\" >> '%s'\n" % self.record)
        os.chmod(self.script, 0o755)
        self.srv.account("gus", "pw", self.srv.home("gus"), permissions="0000010000",
                         groups="group%d" % (self.GROUPS - 1))

    def fired(self):
        try:
            with open(self.record) as f:
                return sorted(int(n) for n in f.read().split())
        except FileNotFoundError:
            return []

    def test_concurrent_additions_of_groups_and_events_are_all_kept(self):
        fixture = program_path("PARVEX_ACCOUNT_FIXTURE")
        runs = [[fixture, "group", "group%d" % n, "0000011100"] for n in range(self.GROUPS)]
        runs += [[fixture, "event", "1", "14", "6", "", "%s %d" % (self.script, n)] for n in range(self.EVENTS)]
        processes = [subprocess.Popen(args, env=self.srv.env, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
                     for args in runs]
        for process in processes:
            _, error = process.communicate(timeout=4 * PATIENCE)
            self.assertEqual(process.returncode, 0, error)

        names = [line.split(b"|")[0] for line in self.read(self.groups_file).splitlines()]
        self.assertEqual(sorted(names), sorted([b"_Anonymous", b"Makers"] +
                                               [b"group%d" % n for n in range(self.GROUPS)]))
        events_file = os.path.join(self.srv.install, "Data", "Events_lst_1.dat")
        self.assertEqual(len(self.read(events_file).splitlines()), self.EVENTS)

        # A line another program broke is left out and named; the rest is read and serves.
        with open(events_file, "ab") as f:
            f.write(b"0|x|broken\r\n")
        offset = self.srv.main_log_size()
        self.assertEqual(self.srv.channel("9998|1|reinitialize"), "-OK")
        named = 'Line %d of "%s" cannot be read and is left out: \'x\' is not a valid integer value' % (
            self.EVENTS + 1, events_file)
        self.assertTrue(wait_until(lambda: named in self.srv.main_log(offset)), self.srv.main_log(offset))
        self.assertTrue(self.may_make_folders("gus", "made"))
        self.assertTrue(wait_until(lambda: self.fired() == list(range(self.EVENTS))), self.fired())


class FilesOtherSystemsWrote(SharedFilesTestCase):
    def test_a_byte_order_mark_and_an_unreadable_line_of_the_user_file(self):
        users = os.path.join(self.srv.install, "Data", "Users.dat")
        lines = self.read(users).splitlines()
        self.assertEqual(len(lines), 2)  # mia, then leo
        self.write(users, b"\xef\xbb\xbf" + lines[0] + b"\r\nnot a stored account\r\n" + lines[1] + b"\r\n")
        offset = self.srv.main_log_size()
        for user in ("mia", "leo"):
            ftp = self.srv.ftp(1, user, "pw")
            ftp.quit()
        self.assertTrue(wait_until(lambda: 'Line 2 of "%s" cannot be read and is left out: ' % users in
                                   self.srv.main_log(offset)), self.srv.main_log(offset))
        self.assertEqual(self.read(users)[:3], b"\xef\xbb\xbf")  # reading wrote nothing


if __name__ == "__main__":
    unittest.main()
