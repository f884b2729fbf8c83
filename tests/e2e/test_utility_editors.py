"""The configuration utility's editors beside a running server: an account
and its group changed on the Users page (through the utility's real window,
driven by control name) are what the server uses once the utility had it
re-read its settings; a new account can do at login what the page showed."""

import ftplib
import io
import os
import subprocess
import unittest

from dvftpsrv import ParvexServer
from harness import program_path


class UtilityEditorsTest(unittest.TestCase):
    def setUp(self):
        self.srv = ParvexServer()
        self.addCleanup(self.srv.cleanup)
        # The group lends its members download rights only; so does the account.
        self.srv.group("Team", "0000010000")
        self.home = self.srv.home("kim")
        self.srv.account("kim", "old", self.home, permissions="0000010000", groups="Team")
        self.srv.start()
        self.env = self.srv.utility_env()

    def upload(self, password):
        ftp = self.srv.ftp(1, "kim", password)
        try:
            return ftp.storbinary("STOR note.txt", io.BytesIO(b"from kim\n"))
        finally:
            ftp.quit()

    def test_the_server_uses_a_changed_account_and_group_after_the_reinitialise(self):
        with self.assertRaises(ftplib.error_perm):
            self.upload("old")

        # On the Users page: a new password, and from there the group editor
        # gives the group the upload right.
        done = subprocess.run([program_path("PARVEX_UTILITY_DRIVER"), "account", "kim", "n3w pass", "Team",
                               "cbxCanWrite"], env=self.env, cwd=self.srv.base, capture_output=True, timeout=120)
        self.assertEqual(done.returncode, 0, done.stderr.decode(errors="replace"))

        # The server was told to re-read its settings.
        self.assertIn('&quot;reinitialize&quot; posted', self.srv.log_file(self.activity_log()))
        # The account's new password counts at the next login, the group's
        # new right once the groups were read again.
        with self.assertRaises(ftplib.error_perm):
            self.srv.ftp(1, "kim", "old")
        self.assertTrue(self.upload("n3w pass").startswith("226"))
        with open(os.path.join(self.home, "note.txt"), "rb") as f:
            self.assertEqual(f.read(), b"from kim\n")

    def test_a_new_account_does_at_login_what_the_users_page_showed(self):
        # New as proposed: the built-in group lends download only, the
        # account's own rights add uploads, folders and deletions.
        done = subprocess.run([program_path("PARVEX_UTILITY_DRIVER"), "new", "bob", "b0b pass"], env=self.env,
                              cwd=self.srv.base, capture_output=True, timeout=120)
        self.assertEqual(done.returncode, 0, done.stderr.decode(errors="replace"))
        shown = dict(line.split("=", 1) for line in done.stdout.decode().split())

        home = self.srv.home(os.path.join("users", "bob"))
        with open(os.path.join(home, "get.txt"), "wb") as f:
            f.write(b"for bob\n")
        os.mkdir(os.path.join(home, "old"))
        ftp = self.srv.ftp(1, "bob", "b0b pass")
        self.addCleanup(ftp.close)

        def done_at_login(step):
            try:
                step()
                return "1"
            except ftplib.error_perm:
                return "0"

        did = {
            "cbxCanRead": done_at_login(lambda: ftp.retrbinary("RETR get.txt", lambda data: None)),
            "cbxCanWrite": done_at_login(lambda: ftp.storbinary("STOR new.txt", io.BytesIO(b"x"))),
            "cbxCanMkd": done_at_login(lambda: ftp.mkd("made")),
            "cbxCanRmd": done_at_login(lambda: ftp.rmd("old")),
            "cbxCanDele": done_at_login(lambda: ftp.delete("get.txt")),
        }
        self.assertEqual(did, {box: shown.get(box) for box in did})

    def activity_log(self):
        names = [name for name in os.listdir(os.path.join(self.srv.install, "Log")) if name.endswith("_1.html")]
        self.assertEqual(len(names), 1, names)
        return names[0]


if __name__ == "__main__":
    unittest.main()
