"""The tray monitor as a process: where the desktop has no notification area
it says so and ends instead of running invisibly, and one copy runs per user
and installation. (Its menu beside a running server is driven offscreen by
tests/traygui.)"""

import glob
import hashlib
import os
import shutil
import socket
import subprocess
import tempfile
import threading
import unittest

from dvftpsrv import ParvexServer
from harness import PATIENCE, program_path

NO_AREA = b"The desktop has no notification area"


class FakeTrayInstance:
    """Holds the tray's control socket and answers every command line "ok", as
    a running copy does."""

    def __init__(self, path):
        self.sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self.sock.bind(path)
        self.sock.listen(5)
        self.sock.settimeout(0.2)
        self.commands = []
        self.stopping = False
        self.thread = threading.Thread(target=self.serve, daemon=True)
        self.thread.start()

    def serve(self):
        while not self.stopping:
            try:
                conn, _ = self.sock.accept()
            except OSError:
                continue
            with conn:
                conn.settimeout(PATIENCE)
                line = b""
                while not line.endswith(b"\n"):
                    chunk = conn.recv(100)
                    if not chunk:
                        break
                    line += chunk
                self.commands.append(line.strip().decode())
                conn.sendall(b"ok\n")

    def close(self):
        self.stopping = True
        self.thread.join()
        self.sock.close()


class TrayProgramTest(unittest.TestCase):
    def setUp(self):
        self.srv = ParvexServer()  # an installation; the server itself is not started
        self.addCleanup(self.srv.cleanup)
        self.runtime = tempfile.mkdtemp(prefix="parvex-run-")
        os.chmod(self.runtime, 0o700)
        self.addCleanup(shutil.rmtree, self.runtime, True)
        self.env = dict(self.srv.env, QT_QPA_PLATFORM="offscreen", XDG_RUNTIME_DIR=self.runtime)
        self.env.pop("PARVEX_HEADLESS", None)
        self.program = program_path("PARVEX_PVXTRAY")

    def run_tray(self, env):
        return subprocess.run([self.program], env=env, capture_output=True, timeout=60, cwd=self.srv.base)

    def guard_socket(self):
        key = hashlib.sha256((self.srv.install + "/").encode()).hexdigest()[:12]
        return os.path.join(self.runtime, "parvex-PvxTray-%d-%s.sock" % (os.getuid(), key))

    def test_without_a_notification_area_it_says_so_and_ends(self):
        # Offscreen there is no notification area.
        done = self.run_tray(self.env)
        self.assertEqual(done.returncode, 1, done.stderr)
        self.assertIn(b"PvxTray: " + NO_AREA, done.stderr)
        # Its single-instance guard went with it.
        self.assertEqual(glob.glob(os.path.join(self.runtime, "parvex-PvxTray-*")), [])

    def test_without_any_desktop_it_says_so_and_ends(self):
        env = dict(self.env)
        for name in ("QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY"):
            env.pop(name, None)
        done = self.run_tray(env)
        self.assertEqual(done.returncode, 1, done.stderr)
        self.assertIn(b"PvxTray: no desktop session", done.stderr)

    def test_a_second_copy_ends_at_once(self):
        first = FakeTrayInstance(self.guard_socket())
        self.addCleanup(first.close)
        done = self.run_tray(self.env)
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertIn(b"already running", done.stderr)
        self.assertNotIn(NO_AREA, done.stderr)
        self.assertEqual(first.commands, ["ping"])
        # The first copy's socket is left alone.
        self.assertTrue(os.path.exists(self.guard_socket()))


if __name__ == "__main__":
    unittest.main()
