"""The restart helper Relaunch: it waits for the old server process to end and
then becomes the server, started with "/delay" in a session of its own.

The "server" here is a small script that writes down how it was started.
"""

import json
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest

from harness import PATIENCE, program_path

SERVER_SCRIPT = """#!{python}
import json, os, sys
with open({marker!r} + ".tmp", "w") as f:
    json.dump({{"argv": sys.argv, "pid": os.getpid(), "session_leader": os.getsid(0) == os.getpid(),
               "mark": os.environ.get("RELAUNCH_TEST_MARK")}}, f)
os.rename({marker!r} + ".tmp", {marker!r})
"""


def wait_for(predicate, timeout=PATIENCE):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if predicate():
            return True
        time.sleep(0.05)
    return predicate()


class Relaunch(unittest.TestCase):
    def setUp(self):
        self.relaunch = program_path("PARVEX_RELAUNCH")
        self.folder = tempfile.mkdtemp(prefix="parvex-relaunch-")
        self.marker = os.path.join(self.folder, "started.json")
        self.server = os.path.join(self.folder, "DvFtpSrv")
        with open(self.server, "w") as f:
            f.write(SERVER_SCRIPT.format(python=sys.executable, marker=self.marker))
        os.chmod(self.server, 0o755)
        self.env = dict(os.environ, RELAUNCH_TEST_MARK="same environment")
        self.old = subprocess.Popen(["sleep", "60"])

    def tearDown(self):
        if self.old.poll() is None:
            self.old.kill()
            self.old.wait()
        shutil.rmtree(self.folder, ignore_errors=True)

    def start_relaunch(self, pid, *args):
        return subprocess.Popen([self.relaunch, str(pid), *args], env=self.env)

    def started(self):
        with open(self.marker) as f:
            return json.load(f)

    @staticmethod
    def waiting(helper):
        """True once the helper waits for the old process: it holds a descriptor for it (a pidfd)."""
        folder = "/proc/%d/fd" % helper.pid
        try:
            return any("pidfd" in os.readlink(os.path.join(folder, fd)) for fd in os.listdir(folder))
        except FileNotFoundError:
            return False

    def test_the_server_starts_only_after_the_old_process_has_ended(self):
        helper = self.start_relaunch(self.old.pid, self.server, "/delay")
        self.assertTrue(wait_for(lambda: self.waiting(helper)))
        self.assertFalse(os.path.exists(self.marker), "started while the old process still ran")
        self.assertIsNone(helper.poll())

        self.old.terminate()
        self.old.wait()
        self.assertEqual(helper.wait(timeout=PATIENCE), 0)
        self.assertTrue(wait_for(lambda: os.path.exists(self.marker)))
        started = self.started()
        self.assertEqual(started["argv"][1:], ["/delay"])
        self.assertEqual(started["mark"], "same environment")
        self.assertTrue(started["session_leader"])
        # The helper became the server: no stray process is left behind.
        self.assertEqual(started["pid"], helper.pid)

    def test_an_old_process_not_yet_collected_by_its_parent_counts_as_ended(self):
        helper = self.start_relaunch(self.old.pid, self.server, "/delay")
        self.assertTrue(wait_for(lambda: self.waiting(helper)))
        os.kill(self.old.pid, signal.SIGKILL)  # a zombie until we wait for it
        self.assertTrue(wait_for(lambda: os.path.exists(self.marker)))
        self.assertEqual(helper.wait(timeout=PATIENCE), 0)

    def test_a_process_already_gone_starts_the_server_at_once(self):
        self.old.kill()
        self.old.wait()
        helper = self.start_relaunch(self.old.pid, self.server, "/delay", "/p2")
        self.assertEqual(helper.wait(timeout=PATIENCE), 0)
        self.assertEqual(self.started()["argv"][1:], ["/delay", "/p2"])

    def test_a_wrong_command_line_starts_nothing(self):
        for args in ([], [str(self.old.pid)], ["x12", self.server], ["0", self.server], ["-5", self.server]):
            with self.subTest(args=args):
                helper = subprocess.run([self.relaunch, *args], stderr=subprocess.PIPE, timeout=PATIENCE)
                self.assertEqual(helper.returncode, 2)
                self.assertIn(b"usage: Relaunch <pid> <program>", helper.stderr)
        self.assertFalse(os.path.exists(self.marker))

    def test_a_program_that_cannot_start_is_reported(self):
        self.old.kill()
        self.old.wait()
        missing = os.path.join(self.folder, "NoSuchServer")
        helper = subprocess.run([self.relaunch, str(self.old.pid), missing, "/delay"],
                                stderr=subprocess.PIPE, timeout=PATIENCE)
        self.assertEqual(helper.returncode, 1)
        self.assertIn(b"unable to start " + missing.encode(), helper.stderr)


if __name__ == "__main__":
    unittest.main()
