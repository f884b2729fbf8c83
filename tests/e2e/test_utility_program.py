"""The configuration utility as a process beside a running server: it
registers itself, one copy runs per user and installation, and the local
control socket raises and closes it."""

import glob
import os
import socket
import subprocess
import unittest

from dvftpsrv import ParvexServer, free_port, wait_until
from harness import PATIENCE, program_path


def local_command(path, command, timeout=PATIENCE):
    """One command line to the utility's control socket; its answer line."""
    with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as s:
        s.settimeout(timeout)
        s.connect(path)
        s.sendall(command.encode() + b"\n")
        answer = b""
        while not answer.endswith(b"\n"):
            chunk = s.recv(100)
            if not chunk:
                break
            answer += chunk
    return answer.decode().strip()


class UtilityProgramTest(unittest.TestCase):
    def setUp(self):
        self.srv = ParvexServer(env={"PARVEX_CHANNEL_PORT": str(free_port())})
        self.addCleanup(self.srv.cleanup)
        self.srv.start()
        self.env = self.srv.utility_env()
        self.runtime = self.env["XDG_RUNTIME_DIR"]
        self.program = program_path("PARVEX_DVFTPCFG")
        self.procs = []

    def start_utility(self, *args):
        proc = subprocess.Popen([self.program] + list(args), env=self.env, stdout=subprocess.PIPE,
                                stderr=subprocess.PIPE, cwd=self.srv.base)
        self.procs.append(proc)
        self.addCleanup(self.end, proc)
        return proc

    def end(self, proc):
        if proc.poll() is None:
            proc.kill()
        proc.wait()
        proc.stdout.close()
        proc.stderr.close()

    def control_socket(self):
        found = glob.glob(os.path.join(self.runtime, "parvex-DvFTPCfg-%d-*.sock" % os.getuid()))
        return found[0] if len(found) == 1 else None

    def test_one_copy_runs_and_the_control_socket_raises_and_closes_it(self):
        first = self.start_utility("/p1")
        self.assertTrue(wait_until(lambda: self.control_socket() is not None or first.poll() is not None, 2 * PATIENCE),
                        first.stderr.read().decode() if first.poll() is not None else "no control socket")
        self.assertIsNone(first.poll())
        path = self.control_socket()
        self.assertEqual(os.stat(path).st_uid, os.getuid())

        # It registered itself for the server and the tray monitor.
        self.assertTrue(wait_until(lambda: "ConfigLocation=" + os.path.realpath(self.program)
                                   in self.srv.profiles_text()), self.srv.profiles_text())

        # The plug-in picker's folder is made beside the utility.
        self.assertTrue(os.path.isdir(os.path.join(os.path.dirname(self.program), "Plugin")))

        self.assertEqual(local_command(path, "ping"), "ok")
        self.assertEqual(local_command(path, "something else"), "unknown")

        # A second start raises the first and ends.
        second = self.start_utility()
        self.assertEqual(second.wait(timeout=2 * PATIENCE), 0)
        self.assertIsNone(first.poll())

        self.assertEqual(local_command(path, "close"), "ok")
        self.assertEqual(first.wait(timeout=2 * PATIENCE), 0)
        self.assertFalse(os.path.exists(path))

    def test_without_an_installation_it_says_so(self):
        self.env["PARVEX_ETC"] = os.path.join(self.srv.base, "empty-etc")
        os.makedirs(self.env["PARVEX_ETC"])
        proc = self.start_utility()
        os.set_blocking(proc.stderr.fileno(), False)
        said = b""

        def read():
            nonlocal said
            said += proc.stderr.read() or b""
            return b"names no installation" in said or proc.poll() is not None

        # It says so on standard error and in a message box, then ends with 1.
        self.assertTrue(wait_until(read, 2 * PATIENCE), said)
        self.assertIn(b"names no installation", said)
        self.assertIsNone(self.control_socket())


if __name__ == "__main__":
    unittest.main()
