"""Plug-ins in the real server DvFtpSrv: a library built here from plugin_hooks.c is hooked to each point the server
calls (Before Login, Before ANY, Before SITE, Before Delete, After Get) and driven by ftplib; the shipped examples and
the example of include/parvex/plugin.h are built as an author would build them and hooked as their comments say.
"""

import ftplib
import io
import os
import re
import shutil
import subprocess
import tempfile
import unittest

from dvftpsrv import ParvexServer, wait_until

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.normpath(os.path.join(HERE, "..", ".."))
DENIED = '451 Internal Error: "Denied!"'


def build_plugin(sources, library):
    """Compiles C sources into a plug-in library with the public header only, warnings as errors."""
    command = [os.environ.get("CC", "cc"), "-std=c99", "-pedantic", "-Wall", "-Wextra", "-Werror", "-shared", "-fPIC",
               "-I", os.path.join(SOURCE, "include"), "-o", library] + list(sources)
    result = subprocess.run(command, capture_output=True, text=True)
    if result.returncode != 0:
        raise AssertionError("%s:\n%s" % (" ".join(command), result.stderr))
    return library


def header_example():
    """The example of include/parvex/plugin.h as a C source: the comment's lines after "Example (", without " * "."""
    with open(os.path.join(SOURCE, "include", "parvex", "plugin.h")) as f:
        comment = f.read().split("*/", 1)[0]
    lines = comment.split(" * Example (", 1)[1].splitlines()[1:]
    return "\n".join(re.sub(r"^ \*( {3}|$)", "", line) for line in lines) + "\n"


def plugin_line(name, plugin_type, library, procedure):
    return "0|0|%s|%d|%s|%s\r\n" % (name, plugin_type, library, procedure)


class Hooks(unittest.TestCase):
    """One server with a procedure on each point the server calls, and three entries that cannot run."""

    @classmethod
    def setUpClass(cls):
        cls.scratch = tempfile.mkdtemp(prefix="parvex-plugins-")
        cls.record = os.path.join(cls.scratch, "record.txt")
        library = build_plugin([os.path.join(HERE, "plugin_hooks.c")], os.path.join(cls.scratch, "hooks.so"))
        cls.srv = ParvexServer(profiles={1: {"Anonymous": "1"}},
                               env={"PARVEX_PLUGIN_RECORD": cls.record,
                                    "PARVEX_PLUGIN_HOME": os.path.join(cls.scratch, "visitor")})
        try:
            os.makedirs(os.path.join(cls.scratch, "visitor"))
            open(os.path.join(cls.scratch, "visitor", "for-visitors.txt"), "w").close()
            cls.srv.home("anonymous")
            cls.home = cls.srv.home("alice")
            cls.srv.account("alice", "pw", cls.home, permissions="0000011111")
            with open(os.path.join(cls.srv.install, "Data", "Plugins_lst_1.dat"), "w", newline="") as f:
                f.write(plugin_line("Gate", 0, library, "LoginGate") +
                        plugin_line("Gone", 15, "/nonexistent/gone.so", "AnyGuard") +
                        plugin_line("Guard", 15, library, "AnyGuard") +
                        plugin_line("Ping", 12, library, "SitePing") +
                        plugin_line("Keep", 6, library, "KeepDelete") +
                        plugin_line("Seen", 3, library, "AfterGet") +
                        plugin_line("Broken", 8, library, "NoSuchProcedure") +
                        plugin_line("Old guard", 4, library, "KeepDelete"))
            cls.srv.start()
        except Exception:
            cls.srv.cleanup()
            raise

    @classmethod
    def tearDownClass(cls):
        cls.srv.cleanup()
        shutil.rmtree(cls.scratch, ignore_errors=True)

    def calls(self):
        """The calls recorded so far, each as [hook, user, first value, second value]."""
        try:
            with open(self.record) as f:
                return [line.rstrip("\n").split("|") for line in f]
        except FileNotFoundError:
            return []

    def calls_since(self, start):
        return self.calls()[start:]

    def login(self, user="alice", password="pw"):
        ftp = self.srv.ftp(1, user, password)
        self.addCleanup(ftp.close)
        return ftp

    def test_before_login_refuses_lets_in_or_leaves_it_to_the_server(self):
        start = len(self.calls())
        with self.assertRaises(ftplib.error_perm) as refused:
            self.login("mallory", "any")
        self.assertTrue(str(refused.exception).startswith("530"), refused.exception)

        visitor = self.login("visitor", "no password is checked")
        self.assertEqual(visitor.nlst(), ["for-visitors.txt"])
        with self.assertRaises(ftplib.error_perm):
            self.login("drifter", "x")  # let in without a home folder: there is nowhere to serve
        with self.assertRaises(ftplib.error_perm):
            self.login("alice", "wrong")  # a plug-in that changes nothing leaves the password check in force
        self.login()
        logins = [c for c in self.calls_since(start) if c[0] == "login"]
        # At PASS the session has no account yet: no home folder, no groups.
        self.assertEqual(logins, [["login", "mallory", "", ""], ["login", "visitor", "", ""],
                                  ["login", "drifter", "", ""], ["login", "alice", "", ""],
                                  ["login", "alice", "", ""]])

    def test_before_any_runs_twice_per_command_sees_the_password_and_can_refuse(self):
        start = len(self.calls())
        ftp = self.login()
        self.assertTrue(ftp.sendcmd("NOOP").startswith("200"))
        with self.assertRaises(ftplib.error_temp) as refused:
            ftp.cwd("forbidden")
        self.assertEqual(str(refused.exception), DENIED)
        self.assertEqual(ftp.pwd(), "/")
        expected = [["any", "", "alice"], ["any", "", "alice"],  # USER, before and after
                    ["any", "alice", "pw"], ["any", "alice", "pw"],  # PASS: the password is seen
                    ["any", "alice", ""], ["any", "alice", ""],  # NOOP
                    ["any", "alice", "forbidden"],  # refused: no second run
                    ["any", "alice", ""], ["any", "alice", ""]]  # PWD

        def calls():
            return [c[:3] for c in self.calls_since(start) if c[0] == "any"]

        # The second run does not hold up the reply: it may end after the next command's first run.
        self.assertTrue(wait_until(lambda: len(calls()) >= len(expected)), calls())
        self.assertEqual(sorted(calls()), sorted(expected))

    def test_before_site_sees_the_parameters_without_the_sub_command_and_can_answer(self):
        start = len(self.calls())
        ftp = self.login()
        self.assertEqual(ftp.sendcmd("SITE EXEC ping"), "213 OK")
        self.assertEqual([c[:3] for c in self.calls_since(start) if c[0] == "site"], [["site", "alice", "ping"]])

    def test_before_delete_handled_answers_deleted_and_keeps_the_file(self):
        for name in ("keep.txt", "other.txt"):
            with open(os.path.join(self.home, name), "w") as f:
                f.write(name)
        start = len(self.calls())
        ftp = self.login()
        self.assertEqual(ftp.delete("keep.txt"), "250 File 'keep.txt' deleted.")
        self.assertTrue(os.path.exists(os.path.join(self.home, "keep.txt")))
        self.assertEqual(ftp.delete("other.txt"), "250 File 'other.txt' deleted.")
        self.assertFalse(os.path.exists(os.path.join(self.home, "other.txt")))
        # The argument is the word the client typed, not a path of the server's disk.
        self.assertEqual([c for c in self.calls_since(start) if c[0] == "dele"],
                         [["dele", "alice", "keep.txt", "keep.txt"], ["dele", "alice", "other.txt", "other.txt"]])

    def test_after_get_gets_the_real_path_of_the_downloaded_file(self):
        with open(os.path.join(self.home, "report.txt"), "w") as f:
            f.write("report")
        start = len(self.calls())
        ftp = self.login()
        data = io.BytesIO()
        ftp.retrbinary("RETR report.txt", data.write)
        self.assertEqual(data.getvalue(), b"report")
        expected = ["after-get", "alice", os.path.join(self.home, "report.txt"), ""]
        self.assertTrue(wait_until(lambda: expected in self.calls_since(start)), self.calls_since(start))

    def test_what_keeps_a_plugin_from_running_is_in_the_main_log_once(self):
        ftp = self.login()
        with open(os.path.join(self.home, "a.txt"), "w") as f:
            f.write("a")
        for _ in range(3):
            self.assertTrue(ftp.sendcmd("RNFR a.txt").startswith("350"))
            ftp.sendcmd("NOOP")
        texts = self.srv.main_log_texts()
        gone = [t for t in texts if t.startswith('Plug-in "Gone" (Before ANY Command): the library /nonexistent/gone.so '
                                                 'cannot be loaded (')]
        self.assertEqual(len(gone), 1, texts)
        self.assertTrue(gone[0].endswith("); the plug-in is skipped."), gone)
        self.assertEqual(texts.count('Plug-in "Broken" (Before RNFR Command): the library %s has no procedure '
                                     '"NoSuchProcedure"; the plug-ins after it are not called.'
                                     % os.path.join(self.scratch, "hooks.so")), 1, texts)
        self.assertEqual(texts.count('Plug-in "Old guard" is hooked to "Before Put Command", which this server never '
                                     'calls: it does not run.'), 1, texts)
        for line in self.srv.main_log().splitlines():
            if "Old guard" in line:
                self.assertTrue(line.startswith("WARNING: "), line)
            elif 'Plug-in "' in line:
                self.assertTrue(line.startswith("  ERROR: "), line)


class Examples(unittest.TestCase):
    """The shipped examples and the header's example, hooked as they say."""

    def setUp(self):
        self.scratch = tempfile.mkdtemp(prefix="parvex-examples-")
        self.addCleanup(shutil.rmtree, self.scratch, True)

    def test_every_example_builds_and_the_header_example_is_the_shipped_one(self):
        examples = os.path.join(SOURCE, "examples", "plugins")
        for name in sorted(os.listdir(examples)):
            if name.endswith(".c"):
                build_plugin([os.path.join(examples, name)], os.path.join(self.scratch, name[:-2] + ".so"))
        snippet = os.path.join(self.scratch, "header_example.c")
        with open(snippet, "w") as f:
            f.write(header_example())
        build_plugin([snippet], os.path.join(self.scratch, "header_example.so"))
        # The header names the file its example comes from; the procedure is the same.
        with open(os.path.join(SOURCE, "include", "parvex", "plugin.h")) as f:
            named = re.search(r"Example \(examples/plugins/(\w+\.c)\)", f.read()).group(1)
        with open(os.path.join(examples, named)) as f:
            shipped = f.read()
        body = header_example().split("PARVEX_PLUGIN_EXPORT", 1)[1]
        self.assertIn(re.sub(r"\s+", " ", body.split("//")[0]), re.sub(r"\s+", " ", shipped))

    def test_the_examples_refuse_what_they_say_and_leave_the_rest_to_the_server(self):
        examples = os.path.join(SOURCE, "examples", "plugins")
        guard = build_plugin([os.path.join(examples, "upload_guard.c")], os.path.join(self.scratch, "guard.so"))
        no_site = build_plugin([os.path.join(examples, "no_site.c")], os.path.join(self.scratch, "no_site.so"))
        srv = ParvexServer()
        self.addCleanup(srv.cleanup)
        home = srv.home("alice")
        srv.account("alice", "pw", home, permissions="0000011110")  # may download, upload and rename
        srv.account("reader", "pw", srv.home("reader"), permissions="0000010000")  # may only download
        with open(os.path.join(srv.install, "Data", "Plugins_lst_1.dat"), "w", newline="") as f:
            f.write(plugin_line("Upload guard", 15, guard, "GuardUpload") + plugin_line("No SITE", 12, no_site, "DenyAll"))
        srv.start()
        self.assertFalse([t for t in srv.main_log_texts() if t.startswith('Plug-in "')], srv.main_log())

        ftp = srv.ftp(1, "alice", "pw")
        self.addCleanup(ftp.close)
        for name in ("evil.sh", "Setup.EXE"):
            with self.assertRaises(ftplib.error_temp) as refused:
                ftp.storbinary("STOR " + name, io.BytesIO(b"#!/bin/sh\n"))
            self.assertEqual(str(refused.exception), DENIED)
            self.assertFalse(os.path.exists(os.path.join(home, name)))
        self.assertTrue(ftp.storbinary("STOR notes.txt", io.BytesIO(b"notes")).startswith("226"))
        with self.assertRaises(ftplib.error_temp) as renamed:
            ftp.rename("notes.txt", "notes.sh")
        self.assertEqual(str(renamed.exception), DENIED)
        self.assertEqual(sorted(os.listdir(home)), ["notes.txt"])
        with self.assertRaises(ftplib.error_temp) as site:
            ftp.sendcmd("SITE HELP")
        self.assertEqual(str(site.exception), DENIED)

        # The guard lets other uploads through to the server's own checks, which still refuse them.
        reader = srv.ftp(1, "reader", "pw")
        self.addCleanup(reader.close)
        with self.assertRaises(ftplib.error_perm):
            reader.storbinary("STOR notes.txt", io.BytesIO(b"notes"))
        self.assertEqual(os.listdir(os.path.join(srv.ftp_base, "reader")), [])


if __name__ == "__main__":
    unittest.main()
