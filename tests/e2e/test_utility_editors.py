"""The configuration utility's editors beside a running server: an account
and its group changed on the Users page (through the utility's real window,
driven by control name) are what the server uses once the utility had it
re-read its settings."""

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

    def activity_log(self):
        names = [name for name in os.listdir(os.path.join(self.srv.install, "Log")) if name.endswith("_1.html")]
        self.assertEqual(len(names), 1, names)
        return names[0]


if __name__ == "__main__":
    unittest.main()
