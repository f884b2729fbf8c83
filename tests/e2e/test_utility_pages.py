"""The configuration utility's pages on a running server: the embedded browser
logs in the utility's way and goes through the administration pages (Qt
WebEngine, offscreen), and the open-sessions page lists two real FTP sessions,
shows one's details, prints them and closes that session, which its FTP client
sees end; the control board then draws the sessions the server counted.
"""

import ftplib
import io
import os
import shutil
import socket
import subprocess
import tempfile
import unittest

from dvftpsrv import HOST, ParvexServer
from harness import program_path

PASSWORD = "pages-pw"


class UtilityPages(unittest.TestCase):
    def setUp(self):
        self.srv = ParvexServer(profiles={1: {"AdminLogin": "admin", "AdminAddr": HOST, "RemoteAdmin": "1",
                                              "ServerName": "Utility Pages"}})
        self.addCleanup(self.srv.cleanup)
        self.srv.admin_password(1, PASSWORD)
        self.srv.account("alice", "pw", self.srv.home("alice"), fullname="Alice Pages")
        self.srv.account("bob", "pw", self.srv.home("bob"), fullname="Bob Pages")
        self.srv.start()
        self.scratch = tempfile.mkdtemp(prefix="parvex-pages-")
        self.addCleanup(shutil.rmtree, self.scratch, True)
        # A home of its own, to see what the programs leave on disk.
        self.home = os.path.join(self.scratch, "home")
        os.makedirs(self.home)
        self.shots = os.environ.get("PARVEX_ARTIFACTS") or os.path.join(self.scratch, "shots")
        os.makedirs(self.shots, exist_ok=True)
        self.env = dict(self.srv.env, QT_QPA_PLATFORM="offscreen", HOME=self.home,
                        XDG_CONFIG_HOME=os.path.join(self.home, ".config"),
                        XDG_DATA_HOME=os.path.join(self.home, ".local", "share"),
                        XDG_CACHE_HOME=os.path.join(self.home, ".cache"),
                        XDG_RUNTIME_DIR=os.path.join(self.scratch, "run"))
        os.makedirs(self.env["XDG_RUNTIME_DIR"], mode=0o700)
        self.env.pop("PARVEX_HEADLESS", None)

    def run_program(self, argv):
        run = subprocess.run(argv, env=self.env, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                             timeout=180, cwd=self.scratch)
        self.assertEqual(run.returncode, 0, run.stdout + run.stderr[-4000:])
        return run.stdout

    def test_the_embedded_browser_logs_in_follows_a_link_goes_back_and_forward(self):
        out = self.run_program([program_path("PARVEX_UTILITY_BROWSER_CHECK"), "1", self.shots])
        for step in ("login", "one instance", "home", "link", "back", "forward"):
            self.assertIn("ok %s:" % step, out)
        self.assertIn("all steps as expected", out)
        # The utility's login, then the browser as the administrator.
        day_log = self.day_log()
        self.assertIn("Client Command preparation Accepted at: ", day_log)
        self.assertIn("Remote Admin: ShowAll", day_log)
        # The browser kept nothing on disk: no cache, no cookies, no history.
        left = [os.path.join(root, name) for root, _, names in os.walk(self.home) for name in names]
        self.assertEqual([p for p in left if "WebEngine" in p or "Cookies" in p or "Cache" in p], [], left)

    def test_the_open_sessions_page_lists_shows_closes_and_prints(self):
        alice = self.srv.ftp(1, "alice", "pw", source="127.0.0.2")
        self.addCleanup(alice.close)
        bob = self.srv.ftp(1, "bob", "pw", source="127.0.0.2")
        self.addCleanup(bob.close)
        # Names that hold the separators of the server's transfer history are shown as they are.
        for name in ("semi;colon.txt", "100% done.txt"):
            bob.storbinary("STOR " + name, io.BytesIO(b"x"))
        # The utility as installed: the server writes its statistics beside it.
        program = os.path.join(self.srv.install, "utility-pages-check")
        shutil.copy(program_path("PARVEX_UTILITY_PAGES_CHECK"), program)
        pdf = os.path.join(self.scratch, "details.pdf")
        out = self.run_program([program, "1", "bob", pdf, self.shots])
        self.assertIn("ok rows: alice|Alice Pages;bob|Bob Pages", out)
        self.assertIn("ok details: Login: bob", out)
        self.assertIn("ok transfers: [ Success ] semi;colon.txt / [ Success ] 100% done.txt\n", out)
        self.assertIn("ok printed", out)
        self.assertIn("ok closed: alice|Alice Pages", out)
        with open(pdf, "rb") as f:
            self.assertTrue(f.read().startswith(b"%PDF-"))
        # Bob's client sees its connection end; Alice's goes on.
        with self.assertRaises((EOFError, ConnectionError, socket.timeout, ftplib.Error, OSError)):
            bob.voidcmd("NOOP")
        self.assertTrue(alice.voidcmd("NOOP").startswith("200"))
        # The board's graph of sessions holds the two logins of this test.
        sessions = [line for line in out.splitlines() if line.startswith("ok sessions graph:")]
        self.assertEqual(len(sessions), 1, out)
        self.assertGreaterEqual(int(sessions[0].split()[-1]), 2, out)
        self.assertTrue(os.path.exists(os.path.join(self.srv.install, "Log", "Connections_%s.sta" % HOST)))

    def day_log(self):
        log = os.path.join(self.srv.install, "Log")
        return "".join(self.srv.log_file(n) for n in sorted(os.listdir(log)) if n.endswith("_1.html"))


if __name__ == "__main__":
    unittest.main()
