"""What the running server answers when it does not carry out a channel command, and what the configuration
utility, driven through its real window, then tells the administrator: a profile added after the server started,
and a start that fails because another program holds the profile's port."""

import glob
import os
import socket
import subprocess
import unittest

from dvftpsrv import HOST, ParvexServer, wait_until
from harness import PATIENCE, program_path

NOT_LOADED = ("The running server has not loaded profile 2: it loaded profile 1 when it started, and loads a profile "
              "added since only when it starts again. Restart the server to serve it.")


class CommandFailuresTest(unittest.TestCase):
    def setUp(self):
        self.srv = ParvexServer()
        self.addCleanup(self.srv.cleanup)
        self.srv.start()

    def start_in_the_utility(self, profile):
        """Start on the utility's control board for the profile; what the utility showed on standard error."""
        done = subprocess.run([program_path("PARVEX_UTILITY_DRIVER"), "start", str(profile)],
                              env=self.srv.utility_env(), cwd=self.srv.base, capture_output=True,
                              timeout=4 * PATIENCE)
        return done.returncode, done.stderr.decode(errors="replace")

    def test_a_profile_added_after_the_server_started_asks_for_a_restart(self):
        # The profiles page adds a second profile while the server runs.
        text = self.srv.profiles_text().replace("NumServers=1", "NumServers=2")
        text += "[FTP_2]\r\nServerName=Added\r\nAddr=%s\r\nPort=%d\r\nAdminPort=%d\r\n" % (
            HOST, self.srv._free_port(), self.srv._free_port())
        with open(self.srv.profiles_file, "w", newline="") as f:
            f.write(text)

        self.assertEqual(self.srv.channel("9998|2|startit"), "-ERR " + NOT_LOADED)
        code, shown = self.start_in_the_utility(2)
        self.assertEqual(code, 1, shown)
        self.assertIn("utility-driver: error: Profile 2 was not started.\n" + NOT_LOADED + "\n", shown)

    def test_a_start_that_fails_says_why(self):
        port = self.srv.ports[1]
        self.assertEqual(self.srv.channel("9998|1|stopit"), "-OK")
        self.assertTrue(wait_until(lambda: not self.srv.listening(1)))
        with socket.socket() as holder:
            holder.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
            holder.bind((HOST, port))
            holder.listen()
            why = "The start failed: Unable to activate FTP server: Cannot listen on %s:%d: Address already in use" % (
                HOST, port)
            self.assertEqual(self.srv.channel("9998|1|startit"), "-ERR " + why)
            code, shown = self.start_in_the_utility(1)
            self.assertEqual(code, 1, shown)
            self.assertIn("utility-driver: error: Profile 1 was not started.\n" + why + "\n", shown)
        # The profile's own log says the same.
        self.assertIn("Unable to activate FTP server: Cannot listen on %s:%d: Address already in use" % (HOST, port),
                      self.srv.main_log() + self.day_log())

    def day_log(self):
        return "".join(self.srv.log_file(os.path.basename(name))
                       for name in glob.glob(os.path.join(self.srv.install, "Log", "*_1.html")))


if __name__ == "__main__":
    unittest.main()
