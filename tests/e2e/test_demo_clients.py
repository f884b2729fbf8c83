"""The demonstration that scripts/run serves, as scripts/demo-config writes it, used by the clients people use:
lftp's pget -n 4, mirror -R and rm -r, aria2c -x4 and rclone's copy, sync and purge against the account "demo",
each in several sessions at once; anonymous logins stay read-only. aria2c and rclone are skipped where they are
not installed (scripts/install-deps installs them)."""

import ftplib
import io
import os
import re
import shutil
import subprocess
import unittest

from dvftpsrv import HOST, ParvexServer, wait_until

BIG = os.urandom(6 * 1024 * 1024 + 17)
TREE = {
    "a.txt": b"first\n",
    "with space.txt": b"a name with a blank\n",
    "sub/s.bin": os.urandom(300000),
    "sub/deeper/d.txt": b"deep\n",
}


def tree_of(folder):
    """Every file below a folder with its bytes, by relative path."""
    files = {}
    for here, _, names in os.walk(folder):
        for name in names:
            path = os.path.join(here, name)
            with open(path, "rb") as f:
                files[os.path.relpath(path, folder)] = f.read()
    return files


def write_tree(folder, tree):
    for name, data in tree.items():
        path = os.path.join(folder, name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(data)


class DemoClients(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.srv = ParvexServer(demo=True)
        try:
            cls.user, cls.password = cls.srv.demo["USER"], cls.srv.demo["PASSWORD"]
            cls.home = os.path.join(cls.srv.ftp_base, "users", cls.user)
            with open(os.path.join(cls.home, "big.bin"), "wb") as f:
                f.write(BIG)
            # The day log also takes the refusals ("Already connected"), which the demonstration leaves out.
            text = cls.srv.profiles_text()
            assert "[FTP_1]" in text and "SystemLogs=" not in text
            with open(cls.srv.profiles_file, "w", newline="") as f:
                f.write(text.replace("[FTP_1]", "[FTP_1]\r\nSystemLogs=" + "1" * 13, 1))
            cls.srv.start()
        except BaseException:
            cls.srv.cleanup()
            raise

    @classmethod
    def tearDownClass(cls):
        cls.srv.cleanup()

    def setUp(self):
        self.work = os.path.join(self.srv.base, "work-" + self._testMethodName)
        os.makedirs(self.work)
        # Every session of an earlier test has ended, so that this test's count starts from none.
        self.assertTrue(wait_until(lambda: self.open_sessions(self.day_log()) == 0), "\n".join(self.day_log()))
        self.log_before = len(self.day_log())

    def day_log(self):
        """The lines of profile 1's day logs, oldest first."""
        folder = os.path.join(self.srv.install, "Log")
        names = sorted(n for n in os.listdir(folder) if n.endswith("_1.html")) if os.path.isdir(folder) else []
        return [line for name in names for line in self.srv.log_file(name).split("\r\n")]

    def session_changes(self, lines):
        """+1 for each login of the demonstration account, -1 for the end of each session that logged in, in the
        order of the log (every session of the account logs in here, unless it is refused, which the test rules
        out; a spare connection a client drops before its login counts neither way)."""
        line_of = re.compile(r"\[[^]]*\] \[%s\] \[([^]]*)\] +\| (.*)" % re.escape(self.user))
        logged_in = set()
        for line in lines:
            found = line_of.search(line)
            if not found:
                continue
            session, what = found.groups()
            if what.startswith("answered: 230 "):
                logged_in.add(session)
                yield 1
            elif what.startswith("Disconnected.") and session in logged_in:
                logged_in.discard(session)
                yield -1

    def open_sessions(self, lines):
        return sum(self.session_changes(lines))

    def assertSessionsAtOnce(self, least):
        """At least Least sessions of the client were open at the same time, by the order in which the server
        logged their logins and ends, and none was turned away as one too many."""
        self.assertTrue(wait_until(lambda: self.open_sessions(self.day_log()[self.log_before:]) == 0),
                        "sessions still open")
        lines = self.day_log()[self.log_before:]
        self.assertEqual([line for line in lines if "Already connected" in line], [])
        open_now, peak = 0, 0
        for change in self.session_changes(lines):
            open_now += change
            peak = max(peak, open_now)
        self.assertGreaterEqual(peak, least, "at most %d sessions open at once:\n%s" % (peak, "\n".join(lines)))

    def run_client(self, command, env=None):
        run = subprocess.run(command, cwd=self.work, capture_output=True, timeout=180,
                             env=dict(os.environ, **(env or {})))
        self.assertEqual(run.returncode, 0, "%s failed:\n%s\n%s" % (command[0], run.stdout.decode(errors="replace"),
                                                                   run.stderr.decode(errors="replace")))
        return run

    def lftp(self, script):
        return self.run_client(["lftp", "-u", "%s,%s" % (self.user, self.password), "-p", str(self.srv.ports[1]),
                                "-e", "set cmd:fail-exit yes; set net:max-retries 1; set net:timeout 20; "
                                      "set net:reconnect-interval-base 1; %s; bye" % script, HOST])

    def test_lftp_pget_in_four_pieces(self):
        # Each connection is held to 1 MiB/s, so that the four pieces are fetched at the same time rather than
        # the first connection fetching everything before the others are made.
        self.lftp("set net:limit-rate 1M; pget -n 4 big.bin -o fetched.bin")
        with open(os.path.join(self.work, "fetched.bin"), "rb") as f:
            self.assertTrue(f.read() == BIG, "the fetched file differs")
        self.assertSessionsAtOnce(4)

    @unittest.skipUnless(shutil.which("aria2c"), "aria2c is not installed")
    def test_aria2c_with_four_connections(self):
        # Without connection reuse: a reused connection makes aria2c wait for the control socket to become
        # readable before it reads the closing reply, which a busy machine may have delivered in the same read
        # as the 150 (aria2c then waits out its own 60 s time-out, whatever the server does).
        self.run_client(["aria2c", "-x4", "-s4", "-k1M", "--max-download-limit=4M", "--file-allocation=none",
                         "--max-tries=1", "--ftp-reuse-connection=false",
                         "--console-log-level=warn", "--summary-interval=0", "-d", self.work,
                         "ftp://%s:%s@%s:%d/big.bin" % (self.user, self.password, HOST, self.srv.ports[1])])
        with open(os.path.join(self.work, "big.bin"), "rb") as f:
            self.assertTrue(f.read() == BIG, "the fetched file differs")
        self.assertSessionsAtOnce(4)

    def test_lftp_mirror_up_and_remove_the_tree(self):
        write_tree(os.path.join(self.work, "tree"), TREE)
        os.makedirs(os.path.join(self.work, "tree", "empty"))
        self.lftp("mirror -R tree uploaded")
        uploaded = os.path.join(self.home, "uploaded")
        self.assertEqual(tree_of(uploaded), TREE)
        self.assertTrue(os.path.isdir(os.path.join(uploaded, "empty")))
        self.lftp("rm -r uploaded")
        self.assertFalse(os.path.exists(uploaded))

    @unittest.skipUnless(shutil.which("rclone"), "rclone is not installed")
    def test_rclone_copy_sync_and_purge(self):
        env = {"RCLONE_CONFIG": os.path.join(self.work, "rclone.conf")}
        obscured = self.run_client(["rclone", "obscure", "--", self.password], env).stdout.decode().strip()
        remote = ":ftp,host=%s,port=%d,user=%s,pass=%s:" % (HOST, self.srv.ports[1], self.user, obscured)
        rclone = ["rclone", "--retries", "1", "--low-level-retries", "2", "--contimeout", "20s", "--timeout", "60s"]
        local = os.path.join(self.work, "local")
        write_tree(local, TREE)
        # Into a new folder inside a new folder: rclone looks for each by listing names that do not exist yet.
        on_server = os.path.join(self.home, "synced", "nested")
        self.assertFalse(os.path.exists(os.path.dirname(on_server)))
        self.run_client(rclone + ["copy", local, remote + "synced/nested"], env)
        self.assertEqual(tree_of(on_server), TREE)

        os.remove(os.path.join(local, "a.txt"))
        shutil.rmtree(os.path.join(local, "sub", "deeper"))
        write_tree(local, {"new.txt": b"added later\n", "sub/s.bin": b"changed"})
        self.run_client(rclone + ["sync", local, remote + "synced/nested"], env)
        self.assertEqual(tree_of(on_server), tree_of(local))

        self.run_client(rclone + ["purge", remote + "synced/nested"], env)
        self.assertFalse(os.path.exists(on_server))
        self.assertSessionsAtOnce(2)

    def test_anonymous_logins_stay_read_only(self):
        ftp = self.srv.ftp(1, "anonymous", "guest@")
        self.addCleanup(ftp.close)
        data = io.BytesIO()
        ftp.retrbinary("RETR README.txt", data.write)
        self.assertIn(b"Parvex demonstration", data.getvalue())
        for attempt in (lambda: ftp.storbinary("STOR new.txt", io.BytesIO(b"x")), lambda: ftp.mkd("folder"),
                        lambda: ftp.delete("README.txt")):
            with self.assertRaises(ftplib.error_perm):
                attempt()
        self.assertEqual(sorted(os.listdir(os.path.join(self.srv.ftp_base, "anonymous"))), ["README.txt"])


if __name__ == "__main__":
    unittest.main()
