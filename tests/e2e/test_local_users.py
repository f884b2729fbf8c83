"""What a local user of the machine can make the real server do, and what not.

The server runs as root here. A local user of its own (made with useradd and
removed again; the tests that need one are skipped where it cannot be made)
changes the files it owns as such a user would: it re-points a virtual
folder's target, or offers a program of its own. Clients (ftplib, and a raw
control connection where commands are pipelined) then log in as FTP accounts
and ask for what that should give them. Beside it: the programs a session
may run at once, and data connections to the server's own ports.
"""

import ftplib
import io
import os
import pwd
import secrets
import signal
import subprocess
import unittest

from dvftpsrv import ParvexServer, wait_until

ALL = "1111111111"  # zip unzip copy exec passwd read write mkd dele rmd


def write(path, data, mode=0o644):
    with open(path, "wb") as f:
        f.write(data if isinstance(data, bytes) else data.encode())
    os.chmod(path, mode)


class LocalUser:
    """A user account of the machine, made for one test and removed after it; None where it cannot be made."""

    @staticmethod
    def make(test):
        if os.geteuid() != 0:
            return None
        name = "pvx" + secrets.token_hex(4)
        made = subprocess.run(["useradd", "--no-create-home", "--user-group", "--shell", "/usr/sbin/nologin", name],
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        if made.returncode != 0:
            return None
        test.addCleanup(subprocess.run, ["userdel", name], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        entry = pwd.getpwnam(name)
        user = LocalUser()
        user.name, user.uid, user.gid = name, entry.pw_uid, entry.pw_gid
        return user

    def run(self, *command):
        """Runs a command as this user (its own rights only)."""
        subprocess.run(list(command), user=self.uid, group=self.gid, extra_groups=[], check=True)


def running(script):
    """The ids of the processes that run the script (a shell reading it)."""
    found = []
    for pid in filter(str.isdigit, os.listdir("/proc")):
        try:
            with open("/proc/%s/cmdline" % pid, "rb") as f:
                words = f.read().split(b"\0")
        except OSError:
            continue
        if script.encode() in words:
            found.append(int(pid))
    return found


class ServerTest(unittest.TestCase):
    def setUp(self):
        self.srv = ParvexServer(profiles={1: {"AllowSiteExec": "1"}})
        self.addCleanup(self.srv.cleanup)
        # Programs run as "nobody", and the local user works in its own folder: the way there is open to all.
        for folder in (self.srv.base, self.srv.ftp_base):
            os.chmod(folder, 0o755)
        # Where the programs leave their marks.
        self.marks = self.srv.home("marks")
        os.chmod(self.marks, 0o777)

    def program(self, folder, name, text, mode=0o755):
        path = os.path.join(folder, name)
        write(path, "#!/bin/sh\n" + text + "\n", mode)
        return path

    def mark(self, name):
        return os.path.join(self.marks, name)


class RootsTest(ServerTest):
    """The roots of an account (its home folder, its virtual folders' targets) are where the administrator put
    them: a link on their way counts only when no one else could have put it there or replaced it."""

    def setUp(self):
        super().setUp()
        self.user = LocalUser.make(self)
        if self.user is None:
            self.skipTest("no local user can be made here (needs root and useradd)")
        srv = self.srv
        # The local user's folder, with the folders two virtual folders stand for.
        self.lu = srv.home("lu")
        os.chown(self.lu, self.user.uid, self.user.gid)
        for name in ("pub", "ro"):
            self.user.run("mkdir", os.path.join(self.lu, name))
        self.user.run("sh", "-c", "echo hello > %s" % os.path.join(self.lu, "pub", "hello.txt"))
        # What lies outside every tree: a secret, and a program of the administrator's in a folder of its own.
        self.outside = srv.home("outside")
        write(os.path.join(self.outside, "secret.txt"), "root:secret\n")
        self.bin = srv.home("bin")
        self.program(self.bin, "prog.sh", "touch %s" % self.mark("outside-ran"))
        # The administrator's own link on a root's way.
        real = srv.home("real")
        write(os.path.join(real, "data.txt"), "data")
        os.symlink(real, os.path.join(srv.ftp_base, "admlink"))
        self.home = srv.home("acct")
        srv.account("acct", "pw", self.home, permissions=ALL, multi="1", max="0",
                    aliases=[(os.path.join(self.lu, "pub"), "pub", "rwd", False),
                             (os.path.join(self.lu, "ro"), "ro", "r--", False),
                             (os.path.join(srv.ftp_base, "admlink"), "adm", "r--", False)])
        srv.start()

    def login(self):
        ftp = self.srv.ftp(1, "acct", "pw")
        self.addCleanup(ftp.close)
        return ftp

    def test_a_virtual_folder_the_local_user_re_points_gives_nothing(self):
        before = self.login()
        self.assertEqual(before.size("/pub/hello.txt"), 6)
        before.quit()

        for name, target in (("pub", self.outside), ("ro", self.bin)):
            here = os.path.join(self.lu, name)
            self.user.run("mv", here, here + ".real")
            self.user.run("ln", "-s", target, here)
        offset = self.srv.main_log_size()
        ftp = self.login()  # the login goes on without those two
        received = []
        cases = [
            ("SIZE", lambda: ftp.size("/pub/secret.txt")),
            ("RETR", lambda: ftp.retrbinary("RETR /pub/secret.txt", received.append)),
            ("STOR", lambda: ftp.storbinary("STOR /pub/evil.txt", io.BytesIO(b"evil"))),
            ("MKD", lambda: ftp.mkd("/pub/newdir")),
            ("SITE EXEC", lambda: ftp.sendcmd("SITE EXEC /ro/prog.sh")),
        ]
        for what, command in cases:
            with self.subTest(what):
                with self.assertRaises(ftplib.Error):
                    command()
        self.assertEqual(received, [])
        self.assertEqual(os.listdir(self.outside), ["secret.txt"])
        # The administrator's link serves; the session goes on.
        self.assertEqual(ftp.size("/adm/data.txt"), 4)
        ftp.quit()
        log = self.srv.main_log(offset)
        for name in ("pub", "ro"):
            link = os.path.join(self.lu, name)
            self.assertRegex(log, r'Virtual folder "%s" \(%s\) left out: the link "%s" belongs to %s \(uid %d\)'
                             % (name, link, link, self.user.name, self.user.uid))
        # Nor was the program started behind the refusal.
        self.assertFalse(os.path.exists(self.mark("outside-ran")))

    def test_a_home_folder_behind_the_local_users_link_refuses_the_login(self):
        self.user.run("ln", "-s", self.outside, os.path.join(self.lu, "home"))
        self.srv.account("viahome", "pw", os.path.join(self.lu, "home"), permissions=ALL)
        offset = self.srv.main_log_size()
        with self.assertRaises(ftplib.error_perm) as refused:
            self.srv.ftp(1, "viahome", "pw")
        self.assertTrue(str(refused.exception).startswith("530"), refused.exception)
        link = os.path.join(self.lu, "home")
        self.assertIn('Home folder "%s" refused: the link "%s" belongs to %s' % (link, link, self.user.name),
                      self.srv.main_log(offset))
        # An account whose home lies behind the administrator's link logs in.
        self.srv.account("viaadmin", "pw", os.path.join(self.srv.ftp_base, "admlink"), permissions=ALL)
        ftp = self.srv.ftp(1, "viaadmin", "pw")
        self.assertEqual(ftp.size("data.txt"), 4)
        ftp.quit()


class ProgramsTest(ServerTest):
    def setUp(self):
        super().setUp()
        srv = self.srv
        self.tools = srv.home("tools")
        os.chmod(self.tools, 0o755)
        self.home = srv.home("ex")
        srv.account("ex", "pw", self.home, permissions=ALL, multi="1", max="0",
                    aliases=[(self.tools, "tools", "r--", False)])

    def test_a_program_the_local_user_owns_is_not_started(self):
        user = LocalUser.make(self)
        if user is None:
            self.skipTest("no local user can be made here (needs root and useradd)")
        theirs = self.program(self.tools, "theirs.sh", "touch %s" % self.mark("theirs-ran"))
        os.chown(theirs, user.uid, user.gid)
        self.program(self.tools, "ours.sh", "touch %s" % self.mark("ours-ran"))
        self.srv.start()
        ftp = self.srv.ftp(1, "ex", "pw")
        self.addCleanup(ftp.close)
        with self.assertRaises(ftplib.error_temp) as refused:
            ftp.sendcmd("SITE EXEC tools/theirs.sh")
        self.assertEqual(str(refused.exception), "451 EXEC failed - code: 13")  # EACCES
        # The administrator's program beside it runs, and marks at once: the other would have marked by then.
        self.assertEqual(ftp.sendcmd("SITE EXEC tools/ours.sh"), "226 EXEC succeeded")
        self.assertTrue(wait_until(lambda: os.path.exists(self.mark("ours-ran"))))
        self.assertFalse(os.path.exists(self.mark("theirs-ran")))

    def test_a_session_runs_one_program_at_a_time(self):
        sleeper = self.program(self.tools, "sleeper.sh", "sleep 300")
        self.srv.start()

        def end_them():
            for pid in running(sleeper):
                try:
                    os.killpg(pid, signal.SIGKILL)
                except OSError:
                    pass
        self.addCleanup(end_them)
        control = self.srv.raw(1)
        self.addCleanup(control.close)
        self.assertTrue(control.line().startswith("220"))
        control.send("USER ex\r\nPASS pw\r\n" + "SITE EXEC tools/sleeper.sh\r\n" * 10)
        self.assertTrue(control.line().startswith("331"))
        while not (line := control.line()).startswith("230 "):
            pass
        replies = [control.line() for _ in range(10)]
        self.assertEqual(replies, ["226 EXEC succeeded"] +
                         ["451 EXEC refused: a program this session started is still running."] * 9)
        # Every reply is in: no program is started any more.
        self.assertTrue(wait_until(lambda: len(running(sleeper)) >= 1))
        self.assertEqual(len(running(sleeper)), 1)


class OwnPortsTest(ServerTest):
    """A data connection never goes to a port the server itself listens on: a client of this machine (or one
    that comes through a tunnel on it) could otherwise send an upload to the message channel."""

    def test_port_to_the_servers_own_ports_is_refused_and_the_server_serves_on(self):
        srv = self.srv
        home = srv.home("pt")
        srv.account("pt", "pw", home, permissions=ALL)
        srv.start()
        ftp = srv.ftp(1, "pt", "pw")
        self.addCleanup(ftp.close)
        ftp.storbinary("STOR order.txt", io.BytesIO(b"0|1|pvxterminate\r\n"))
        for what, port in (("message channel", srv.channel_port), ("FTP", srv.ports[1]),
                           ("administration pages", srv.admin_ports[1]), ("below 1024", 1023)):
            with self.subTest(what):
                with self.assertRaises(ftplib.error_perm) as refused:
                    ftp.sendcmd("PORT 127,0,0,1,%d,%d" % divmod(port, 256))
                self.assertEqual(str(refused.exception), "501 Invalid PORT command. port out of range")
        # The download that would have followed finds no data connection to open.
        with self.assertRaises(ftplib.Error):
            ftp.sendcmd("RETR order.txt")
            ftp.voidresp()
        # An ordinary active download goes to the client's own port; the server and its channel serve on.
        ftp.set_pasv(False)
        received = []
        ftp.retrbinary("RETR order.txt", received.append)
        self.assertEqual(b"".join(received), b"0|1|pvxterminate\r\n")
        ftp.quit()
        self.assertEqual(srv.channel("8001|1|AreYouThere?"), "answeryes")
        self.assertIsNone(srv.proc.poll())
        self.assertNotIn("Closing application", srv.main_log())


if __name__ == "__main__":
    unittest.main()
