"""The server program as a process: start-up, profiles, logs and every way it ends."""

import os
import re
import signal
import socket
import subprocess
import time
import unittest

from dvftpsrv import HOST, ParvexServer, free_port, wait_until
from harness import PATIENCE, program_path

STAMP = r"\d{4}-\d\d-\d\d \d\d:\d\d:\d\d"


def wakeups(pid):
    """How often the process's main thread has gone to sleep and woken again (voluntary context switches)."""
    with open("/proc/%d/status" % pid) as f:
        return next(int(line.split()[1]) for line in f if line.startswith("voluntary_ctxt_switches:"))


class ServerProgramTest(unittest.TestCase):
    def server(self, **kw):
        srv = ParvexServer(**kw)
        self.addCleanup(srv.cleanup)
        return srv

    def test_start_and_sigterm_write_the_main_log_in_order(self):
        srv = self.server(general={}, profiles={1: {"Banner": "Welcome here"}}).start()
        self.assertTrue(srv.listening(1))
        self.assertEqual(srv.stop(), 0)
        self.assertIn("EventToFile=0", srv.profiles_text())  # written at the first start
        texts = srv.main_log_texts()
        port = srv.ports[1]
        self.assertEqual(texts[:12], [
            "Problem while initializing Eventlogging: no system log socket (%s)" % srv.env["PARVEX_SYSLOG_SOCKET"],
            "Parvex is FORCED to log to a text file instead.",
            "   --> " + os.path.join(srv.install, "EventLog.log"),
            "",
            "Parvex starting...",
            "Detected Operating System: Linux " + os.uname().release,
            "Eventlogs are forced to file " + os.path.join(srv.install, "EventLog.log"),
            "Message server Started on port %d" % srv.channel_port,
            'Server "127.0.0.1" started on port %d.' % port,
            texts[9],
            'Administrator Server "127.0.0.1" started on port %d.' % srv.admin_ports[1],
            "Parvex started...",
        ])
        self.assertRegex(texts[9], r"^Using socket library Qt Network \S+ \(libQt6Network\.so\.6\)$")
        self.assertEqual(texts[12:], ["Parvex forced down by signal SIGTERM...",
                                      'Server "127.0.0.1" Stopped.', 'Administrator Server "127.0.0.1" Stopped.', ""])
        for line in srv.main_log().splitlines():
            if line:
                self.assertRegex(line, r"^(   INFO|WARNING|  ERROR): " + STAMP + "  ")

    def test_two_profiles_serve_their_own_ports_and_banners(self):
        srv = self.server(profiles={1: {"Banner": "First"}, 2: {"Banner": "Second"}}).start()
        for n, banner in ((1, "First"), (2, "Second")):
            with srv.raw(n) as control:
                self.assertEqual(control.line(), "220 %s [***]" % banner)
        self.assertEqual(srv.stop(signal.SIGINT), 0)
        self.assertIn("Parvex forced down by signal SIGINT...", srv.main_log_texts())
        self.assertEqual(srv.main_log_texts().count('Server "127.0.0.1" Stopped.'), 2)

    def test_a_port_in_use_is_retried_without_flooding_and_the_other_profile_serves(self):
        blocker = socket.socket()
        blocker.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        port = free_port()
        blocker.bind((HOST, port))
        blocker.listen()
        srv = self.server(profiles={1: {}, 2: {"Port": str(port)}}, env={"PARVEX_RETRY_MS": "100"}).start()
        self.assertTrue(srv.listening(1))
        # About fifteen retries: the server wakes for each (its other timers are far slower), so the count of
        # its wake-ups shows them, however fast the machine runs them.
        woken = wakeups(srv.proc.pid)
        self.assertTrue(wait_until(lambda: wakeups(srv.proc.pid) >= woken + 15))
        texts = srv.main_log_texts()
        failure = texts.index(next(t for t in texts if t.startswith("Unable to activate FTP server: ")))
        self.assertEqual(texts[failure + 1:failure + 8], [
            "   " + "*" * 58,
            "   *" + " " * 25 + "N O T E" + " " * 24 + "*",
            "   " + "*" * 58,
            "   --> Check if another application instance is",
            "       using port %d on IP number 127.0.0.1" % port,
            "   " + "*" * 58,
            "",
        ])
        retries = [t for t in texts if t.startswith("Retry Start of FTP Server failed: ")]
        self.assertEqual(len(retries), 1, texts)  # a reminder at most every ten minutes
        blocker.close()
        self.assertTrue(wait_until(lambda: srv.listening(2)))
        self.assertIn('Server "127.0.0.1" RE-Started on port %d.' % port, srv.main_log_texts())
        self.assertEqual(srv.stop(), 0)

    def test_the_stop_file_ends_the_server_once(self):
        srv = self.server().start()
        open(os.path.join(srv.install, "StopServer"), "w").close()
        self.assertEqual(srv.wait_exit(), 0)
        self.assertIn('Parvex forced down by "StopServer" file...', srv.main_log_texts())
        self.assertFalse(os.path.exists(os.path.join(srv.install, "StopServer")))
        # A stop file left behind does not end the next run.
        open(os.path.join(srv.install, "stopserver"), "w").close()
        srv.start()
        self.assertFalse(os.path.exists(os.path.join(srv.install, "stopserver")))
        # A change in the folder makes the server look for a stop file again. The server reads the change
        # before it answers a client that came later: once two clients have been served one after the
        # other, the change has been handled.
        open(os.path.join(srv.install, "other-file"), "w").close()
        self.assertTrue(srv.listening(1))
        self.assertTrue(srv.listening(1))
        self.assertIsNone(srv.proc.poll())

    def test_a_second_copy_is_refused_and_writes_nothing(self):
        srv = self.server().start()
        before = srv.main_log()
        second = subprocess.run([program_path("PARVEX_DVFTPSRV")], env=srv.env, capture_output=True,
                                timeout=2 * PATIENCE)
        self.assertEqual(second.returncode, 0)
        self.assertIn(b"another copy", second.stderr)
        self.assertEqual(srv.main_log(), before)
        self.assertTrue(srv.listening(1))

    def test_the_delay_argument(self):
        # The profiles start a second after the program, four seconds with "/delay": a wait no slow machine
        # can shorten. (Which arguments count as "/delay" is the unit test's table, ServerCoreTest.)
        for args, delay in [(["/delay"], 4.0), ([], 1.0)]:
            with self.subTest(args=args):
                srv = ParvexServer(args=args)
                srv.env.pop("PARVEX_START_DELAY_MS")
                try:
                    started = time.monotonic()
                    srv.start(wait=False)
                    self.assertTrue(wait_until(lambda: srv.listening(1), timeout=delay + 60))
                    self.assertGreaterEqual(time.monotonic() - started, delay - 0.2)
                finally:
                    srv.cleanup()

    def test_day_log_and_referer_lines(self):
        srv = self.server(profiles={1: {"Anonymous": "1"}})
        srv.home("anonymous")
        srv.start()
        ftp = srv.ftp(1, "anonymous", "guest@example.com")
        ftp.cwd("/")
        ftp.quit()
        day = time.strftime("%Y%m%d")
        session = r"\[127\.0\.0\.1\] \[anonymous\] \[\d{5}\.\d{15}\] "
        login = STAMP + r"> <b>  User \[anonymous\] logged in\.</b><br>"
        change = STAMP + r"> <b>  " + session + r" \| Changed directory to /</b><br>"
        changed = session + r"\(0\d{5}\.\d{8}\) : " + day + r"-\d{4}\| Changed directory to /"

        def lines(name):
            try:
                return srv.log_file(name).split("\r\n")
            except FileNotFoundError:
                return []

        html, referer = "%s_1.html" % day, "%s_1_ByReferer.log" % day
        self.assertTrue(wait_until(lambda: any(re.fullmatch(change, l) for l in lines(html))), lines(html))
        self.assertEqual(lines(html)[0], '<body bgcolor="#000000" text="#FFFFCC" link="#CCFFFF" vlink="#CCCCCC">')
        self.assertTrue(any(re.fullmatch(login, l) for l in lines(html)), lines(html))
        self.assertTrue(wait_until(lambda: any(re.fullmatch(changed, l) for l in lines(referer))), lines(referer))


if __name__ == "__main__":
    unittest.main()


class FolderMonitorTest(unittest.TestCase):
    def test_each_new_file_in_a_watched_folder_fires_its_event_once(self):
        srv = ParvexServer()
        self.addCleanup(srv.cleanup)
        watched = srv.home("incoming")
        record = os.path.join(srv.base, "fired.txt")
        script = os.path.join(srv.base, "record.sh")
        with open(script, "w") as f:
            f.write("#!/bin/sh\necho \"$1\" >> '%s'\n" % record)
        os.chmod(script, 0o755)
        open(os.path.join(watched, "already-there.txt"), "w").close()
        srv.event(1, 13, 6, watched, script + " %%File%%")  # "On Monitor Directory", run a program
        srv.start()

        def fired():
            try:
                with open(record) as f:
                    return sorted(f.read().split())
            except FileNotFoundError:
                return []

        def paths(*names):
            return sorted(os.path.join(watched, n) for n in names)

        for name in ("a.txt", "b.txt", "c.txt"):
            with open(os.path.join(watched, name), "w") as f:
                f.write(name)
        self.assertTrue(wait_until(lambda: fired() == paths("a.txt", "b.txt", "c.txt")), fired())
        with open(os.path.join(watched, "a.txt"), "a") as f:  # a change, not a new file
            f.write("more")
        os.rename(os.path.join(watched, "c.txt"), os.path.join(watched, "d.txt"))  # new under its new name
        self.assertTrue(wait_until(lambda: paths("d.txt")[0] in fired()), fired())
        # A last new file: the changes before it were seen before it, so once it has fired, a second event
        # for any of them would have fired too.
        open(os.path.join(watched, "e.txt"), "w").close()
        self.assertTrue(wait_until(lambda: paths("e.txt")[0] in fired()), fired())
        self.assertEqual(fired(), paths("a.txt", "b.txt", "c.txt", "d.txt", "e.txt"))
