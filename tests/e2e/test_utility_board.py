"""The configuration utility's control board, driven through its real window (offscreen), beside the real server:
after the server has ended (SIGTERM) Stop says so and the board shows it not running, as does a refresh, and Start
starts the server program; the Restart of a profile added to the profiles file since the server started brings the
program back serving it, or shows why it does not serve; a port saved on the options page shows in the profile
selector."""

import os
import select
import shutil
import socket
import subprocess
import time
import unittest

from dvftpsrv import HOST, ParvexServer, wait_until
from harness import PATIENCE, program_path


class UtilityBoard(unittest.TestCase):
    def setUp(self):
        self.srv = ParvexServer()
        self.addCleanup(self.srv.cleanup)
        self.srv.start()
        self.shots = os.environ.get("PARVEX_ARTIFACTS") or self.srv.base
        # The utility beside the server program, as an installation has them: its Start starts that program.
        programs = os.path.join(self.srv.base, "programs")
        os.mkdir(programs)
        utility = shutil.copy2(program_path("PARVEX_UTILITY_DRIVER"), programs)
        os.symlink(program_path("PARVEX_DVFTPSRV"), os.path.join(programs, "DvFtpSrv"))
        self.driver = subprocess.Popen([utility, "board"], env=self.srv.utility_env(),
                                       cwd=self.srv.base, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                       stderr=subprocess.DEVNULL)
        self.addCleanup(self.end_driver)
        self.out = b""
        self.shown = []

    def end_driver(self):
        if self.driver.poll() is None:
            self.driver.kill()
        self.driver.wait()
        self.driver.stdin.close()
        self.driver.stdout.close()

    def read_line(self, deadline):
        """The driver's next line of output; what it shows is kept in self.shown."""
        while b"\n" not in self.out:
            left = deadline - time.monotonic()
            self.assertGreater(left, 0, "the utility did not answer; it printed: %r, showed: %r" % (self.out, self.shown))
            ready, _, _ = select.select([self.driver.stdout], [], [], left)
            if ready:
                chunk = os.read(self.driver.stdout.fileno(), 4096)
                self.assertTrue(chunk, "the utility ended; it printed: %r" % self.out)
                self.out += chunk
        line, self.out = self.out.split(b"\n", 1)
        line = line.decode()
        if line.startswith("shown: "):
            self.shown.append(line[len("shown: "):])
        return line

    def command(self, line):
        """One command to the utility (see tests/support/utility-driver.cpp); its answer after "ok "."""
        self.driver.stdin.write(line.encode() + b"\n")
        self.driver.stdin.flush()
        deadline = time.monotonic() + 4 * PATIENCE
        name = line.split(" ", 1)[0].replace("wait-", "")  # a wait answers as what it waited for
        while True:
            answer = self.read_line(deadline)
            if answer.startswith("failed "):
                self.fail(answer)
            if answer.startswith("ok " + name):
                return answer[len("ok "):]

    def wait_shown(self, text):
        deadline = time.monotonic() + 2 * PATIENCE
        while text not in self.shown:
            self.read_line(deadline)

    def test_after_the_server_ends_the_board_shows_it_not_running(self):
        self.assertEqual(self.command("wait-state Profile 1 is serving."), "state Profile 1 is serving. start=0 stop=1")

        # Stop after the server has ended (SIGTERM): said, and the board shows it so that Start can be pressed.
        self.assertEqual(self.srv.stop(), 0)
        self.command("click btnStop")
        self.wait_shown("FTP Server is not running.")
        self.assertEqual(self.command("wait-state The FTP Server is not running."),
                         "state The FTP Server is not running. start=1 stop=0")

        # The server back: a refresh shows the profile serving; ended again: the next refresh shows it not running.
        self.srv.start()
        self.command("click btnRefresh")
        self.assertEqual(self.command("wait-state Profile 1 is serving."), "state Profile 1 is serving. start=0 stop=1")
        self.assertEqual(self.srv.stop(), 0)
        self.command("click btnRefresh")
        self.assertEqual(self.command("wait-state The FTP Server is not running."),
                         "state The FTP Server is not running. start=1 stop=0")
        self.command("shot " + os.path.join(self.shots, "utility-board-server-ended.png"))
        self.assertEqual(self.shown, ["FTP Server is not running."])
        self.command("quit")
        self.assertEqual(self.driver.wait(timeout=PATIENCE), 0)

    def test_restart_of_a_profile_added_since_the_start_serves_it(self):
        self.command("wait-state Profile 1 is serving.")
        old = self.srv.proc.pid
        added = self.srv.add_profile(ServerName="Added later")
        self.command("select %d" % added)
        self.assertEqual(self.command("wait-state Profile 2 is not serving."),
                         "state Profile 2 is not serving. start=1 stop=0")

        self.command("click btnRestart")
        self.assertEqual(self.srv.wait_exit(), 0)
        self.assertIsNotNone(self.srv.follow_restart(old))
        self.assertEqual(self.command("wait-state Profile 2 is serving."), "state Profile 2 is serving. start=0 stop=1")
        # What the graph's refresh said while the profile was not loaded no longer shows.
        self.assertEqual(self.command("wait-message "), "message ")
        self.assertTrue(wait_until(lambda: self.srv.listening(added)))
        self.assertTrue(self.srv.listening(1))
        self.assertEqual(self.shown, ["Are you sure ? /  / Please note that all current sessions will be / "
                                      "disconnected..."])
        self.command("shot " + os.path.join(self.shots, "utility-board-restarted.png"))
        self.command("quit")
        self.assertEqual(self.driver.wait(timeout=PATIENCE), 0)

    def test_start_with_the_server_down_starts_the_server(self):
        self.command("wait-state Profile 1 is serving.")
        old = self.srv.proc.pid
        self.assertEqual(self.srv.stop(), 0)
        self.command("click btnRefresh")
        self.command("wait-state The FTP Server is not running.")
        self.command("click btnStart")
        self.assertEqual(self.command("wait-state Profile 1 is serving."), "state Profile 1 is serving. start=0 stop=1")
        self.assertIsNotNone(self.srv.follow_restart(old))
        self.assertTrue(self.srv.listening(1))
        self.assertEqual(self.shown, [])
        self.command("quit")
        self.assertEqual(self.driver.wait(timeout=PATIENCE), 0)

    def test_a_restart_whose_profile_cannot_listen_shows_why(self):
        self.command("wait-state Profile 1 is serving.")
        old = self.srv.proc.pid
        with socket.socket() as holder:
            holder.bind((HOST, 0))
            holder.listen()
            port = holder.getsockname()[1]
            added = self.srv.add_profile(ServerName="Taken", Port=str(port))
            self.command("select %d" % added)
            self.command("wait-state Profile 2 is not serving.")
            self.command("click btnRestart")
            self.assertEqual(self.srv.wait_exit(), 0)
            self.assertIsNotNone(self.srv.follow_restart(old))
            why = "Unable to activate FTP server: Cannot listen on %s:%d: Address already in use" % (HOST, port)
            self.assertEqual(self.command("wait-reason " + why), "reason " + why)
            self.assertEqual(self.command("state"), "state Profile 2 is not serving. start=1 stop=0")
            self.command("shot " + os.path.join(self.shots, "utility-board-not-serving.png"))
        self.assertTrue(self.srv.listening(1))
        self.command("quit")
        self.assertEqual(self.driver.wait(timeout=PATIENCE), 0)

    def test_the_selector_shows_the_port_saved_on_the_options_page(self):
        self.command("wait-state Profile 1 is serving.")
        old = self.srv.proc.pid
        port = self.srv._free_port()
        self.command("click btnBarOptions")
        self.command("type edtFTPPort %d" % port)
        # Leaving the page saves it and, answered yes, restarts the server on the new port.
        self.command("click btnBarControl")
        self.assertEqual(self.command("items cbxProfiles"), "items <1> FTP Server on %s:%d" % (HOST, port))
        self.assertEqual(self.srv.wait_exit(), 0)
        self.assertIsNotNone(self.srv.follow_restart(old))
        self.srv.ports[1] = port
        self.command("wait-state Profile 1 is serving.")
        self.assertTrue(wait_until(lambda: self.srv.listening(1)))
        self.command("quit")
        self.assertEqual(self.driver.wait(timeout=PATIENCE), 0)


if __name__ == "__main__":
    unittest.main()
