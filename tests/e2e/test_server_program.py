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


def destroy_listener(port):
    """Takes down the socket listening on 127.0.0.1:port from outside its process, as an administrator's
    ss -K does."""
    subprocess.run(["ss", "-K", "-t", "-l", "src", HOST, "sport", "=", ":%d" % port], check=True,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def can_destroy_sockets():
    """Whether ss -K takes a listening socket down here (it needs the kernel's sock_destroy and CAP_NET_ADMIN)."""
    with socket.socket() as probe:
        probe.bind((HOST, 0))
        probe.listen()
        try:
            destroy_listener(probe.getsockname()[1])
        except (OSError, subprocess.CalledProcessError):
            return False
        return probe.getsockopt(socket.SOL_SOCKET, socket.SO_ACCEPTCONN) == 0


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

    def test_the_system_log_takes_the_main_log_and_what_it_refuses_goes_to_the_file(self):
        srv = self.server(general={})  # EventToFile is written as 0: the system log
        path = os.path.join(srv.base, "log.sock")
        daemon = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
        self.addCleanup(daemon.close)
        daemon.bind(path)
        daemon.settimeout(20)
        srv.env["PARVEX_SYSLOG_SOCKET"] = path
        srv.start(wait=False)
        received = []
        while not received or not received[-1].endswith("]: Parvex started..."):
            received.append(daemon.recv(65536).decode())
        texts = [entry.split("]: ", 1)[1] for entry in received]
        self.assertEqual(texts[:3], ["Parvex starting...", "Detected Operating System: Linux " + os.uname().release,
                                     "Message server Started on port %d" % srv.channel_port])
        self.assertIn('Server "127.0.0.1" started on port %d.' % srv.ports[1], texts)
        for entry in received:
            self.assertRegex(entry, r"^<30>[A-Z][a-z]{2} [ \d]\d \d\d:\d\d:\d\d dvftpsrv\[%d\]: " % srv.proc.pid)
        self.assertEqual(srv.main_log(), "")

        # The log daemon goes away: the next entries are not lost.
        daemon.close()
        os.unlink(path)
        self.assertEqual(srv.channel("9998|1|stopit"), "-OK")
        self.assertTrue(wait_until(lambda: 'Server "127.0.0.1" Stopped.' in srv.main_log_texts()),
                        srv.main_log())
        texts = srv.main_log_texts()
        self.assertRegex(texts[0], r"^The system log refused an entry \(.+\); Parvex logs to the file %s from now on\.$"
                         % re.escape(os.path.join(srv.install, "EventLog.log")))
        self.assertTrue(texts[1].startswith('"stopit" posted from "CurrentUser" on "Localhost" at: '), texts)
        self.assertEqual(srv.stop(), 0)
        self.assertIn("Parvex forced down by signal SIGTERM...", srv.main_log_texts())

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
        srv = self.server(profiles={1: {}, 2: {"Port": str(port)}}, env={"PARVEX_RETRY_MS": "100"}).start(listening=False)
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

    def test_a_listener_destroyed_from_outside_is_seen_and_listens_again(self):
        if not can_destroy_sockets():
            self.skipTest("ss -K cannot destroy sockets here (needs the kernel's sock_destroy and CAP_NET_ADMIN); "
                          "the detection itself is tested by ftpengine_tests ListenSocket")
        srv = self.server(env={"PARVEX_WATCHDOG_MS": "1000", "PARVEX_RETRY_MS": "4000"}).start()
        port = srv.ports[1]
        self.assertEqual(srv.channel("8001|1|areyouactive?"), "answeryes")
        destroy_listener(port)
        # The port is free at once: held here (well before the retry), the first retries fail, so the state
        # between the loss and the new listener can be seen.
        blocker = socket.socket()
        blocker.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        blocker.bind((HOST, port))
        blocker.listen()
        self.assertTrue(wait_until(lambda: srv.channel("8001|1|areyouactive?") == "answerno"))
        self.assertTrue(wait_until(lambda: any(t.startswith("Retry Start of FTP Server failed: ")
                                               for t in srv.main_log_texts())), srv.main_log())
        texts = srv.main_log_texts()
        stopped = texts.index('Server "127.0.0.1" Stopped.')
        self.assertEqual(texts[stopped + 1:stopped + 3], ['The "Keep-Alive-Watcher" is preparing re-activation.',
                                                          "  >> Re-activation takes maximum 60 seconds..."])
        blocker.close()
        self.assertTrue(wait_until(lambda: 'Server "127.0.0.1" RE-Started on port %d.' % port in srv.main_log_texts()), srv.main_log())
        self.assertTrue(srv.listening(1))
        self.assertEqual(srv.channel("8001|1|areyouactive?"), "answeryes")
        # Destroyed again, it comes back again, with nothing in the way.
        destroy_listener(port)
        self.assertTrue(wait_until(lambda: srv.main_log_texts().count(
            'Server "127.0.0.1" RE-Started on port %d.' % port) == 2), srv.main_log())
        self.assertTrue(srv.listening(1))
        self.assertEqual(srv.stop(), 0)

    def test_the_stop_file_ends_the_server_once(self):
        srv = self.server().start()
        open(os.path.join(srv.install, "StopServer"), "w").close()
        self.assertEqual(srv.wait_exit(), 0)
        self.assertIn('Parvex forced down by "StopServer" file...', srv.main_log_texts())
        self.assertFalse(os.path.exists(os.path.join(srv.install, "StopServer")))
        # A stop file left behind does not end the next run.
        open(os.path.join(srv.install, "stopserver"), "w").close()
        before = len(srv.main_log_texts())
        srv.start()
        self.assertFalse(os.path.exists(os.path.join(srv.install, "stopserver")))
        # A change in the folder makes the server look for a stop file again. The server reads the change
        # before it answers a client that came later: once two clients have been served one after the
        # other, the change has been handled.
        open(os.path.join(srv.install, "other-file"), "w").close()
        self.assertTrue(srv.listening(1))
        self.assertTrue(srv.listening(1))
        self.assertIsNone(srv.proc.poll())
        # The stale file is cleared, and the folder watched, before any profile serves; the start line comes
        # last, so a stop file made once it is there is a new one.
        texts = srv.main_log_texts()[before:]
        removed = texts.index('Removed the stop file "stopserver" left from an earlier run.')
        self.assertLess(removed, texts.index('Server "127.0.0.1" started on port %d.' % srv.ports[1]))
        self.assertEqual(texts[-1], "Parvex started...")
        open(os.path.join(srv.install, "stopserver"), "w").close()
        self.assertEqual(srv.wait_exit(), 0)

    def test_a_stop_file_made_while_the_profiles_wait_ends_the_server(self):
        # The profiles wait longer than any of the waits below may take, as after a restart ("/delay"), so the
        # file is made inside the wait; the channel answers once the stop file is watched.
        srv = self.server(env={"PARVEX_START_DELAY_MS": str(int(4 * PATIENCE * 1000))})
        srv.start(wait=False)
        self.assertTrue(wait_until(lambda: self._answers(srv)), srv.main_log())
        open(os.path.join(srv.install, "stopserver"), "w").close()
        self.assertEqual(srv.wait_exit(), 0, srv.main_log())
        texts = srv.main_log_texts()
        self.assertIn('Parvex forced down by "StopServer" file...', texts)
        self.assertNotIn('Removed the stop file "stopserver" left from an earlier run.', texts)
        self.assertNotIn("Parvex started...", texts)
        self.assertFalse(os.path.exists(os.path.join(srv.install, "stopserver")))

    @staticmethod
    def _answers(srv):
        try:
            return srv.channel("8001|1|areyouthere?") == "answeryes"
        except OSError:
            return False

    def test_a_second_copy_is_refused_and_writes_nothing(self):
        srv = self.server().start()
        before = srv.main_log()
        second = subprocess.run([program_path("PARVEX_DVFTPSRV")], env=srv.env, capture_output=True,
                                timeout=2 * PATIENCE)
        self.assertEqual(second.returncode, 0)
        self.assertIn(b"another copy", second.stderr)
        self.assertEqual(srv.main_log(), before)
        self.assertTrue(srv.listening(1))

    def test_temporary_files_of_interrupted_writes_are_removed_at_the_start(self):
        srv = self.server()
        srv.account("alice", "pw", srv.home("alice"))
        left = [os.path.join(srv.install, "Data", ".Users.dat.tmp"), os.path.join(srv.etc, ".ParvexProfiles.dat.tmp"),
                os.path.join(srv.install, "Data", ".BannCtrl.ini.tmp"), os.path.join(srv.install, ".DvFtpSrv.ini.tmp")]
        for path in left:
            with open(path, "w") as f:
                f.write("half a file")
        srv.start()
        for path in left:
            self.assertFalse(os.path.exists(path), path)
            self.assertIn('Removed the temporary file "%s" left by an interrupted write.' % path,
                          srv.main_log_texts())
        # The data files themselves are as they were.
        with srv.ftp(1, "alice", "pw") as ftp:
            self.assertEqual(ftp.pwd(), "/")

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


class EventLinesTest(unittest.TestCase):
    def test_events_are_named_as_the_log_names_them_and_failed_actions_are_logged(self):
        srv = ParvexServer()
        self.addCleanup(srv.cleanup)
        missing = os.path.join(srv.base, "no such program")
        srv.event(1, 9, 6, "", '"%s" %%%%Reason%%%%' % missing)  # "On Server Started": run a program that is not there
        srv.event(1, 11, 6, "", "/bin/true")  # "On Server Refreshed": a program that runs
        srv.start()
        failed = '[ FAILED ]  Event "On Server Started"'
        self.assertTrue(wait_until(lambda: failed in srv.main_log_texts()), srv.main_log())
        problems = [t for t in srv.main_log_texts() if t.startswith('Event "')]
        self.assertEqual(len(problems), 1, srv.main_log())
        self.assertRegex(problems[0], r'^Event "event 1" \(Start of the Server\): "Execute a file" failed: cannot start %s: '
                         % re.escape(missing))
        self.assertLess(srv.main_log_texts().index(problems[0]), srv.main_log_texts().index(failed))

        self.assertEqual(srv.channel("9998|1|reinitialize"), "-OK")
        day_log = "%s_1.html" % time.strftime("%Y%m%d")
        issued = "Issued  Event &quot;On Server Refreshed&quot;"
        self.assertTrue(wait_until(lambda: issued in srv.log_file(day_log)), srv.log_file(day_log))
        self.assertIn(failed.replace('"', "&quot;"), srv.log_file(day_log))
        self.assertNotIn("Start of the Server&quot;", srv.log_file(day_log))
        self.assertEqual(srv.stop(), 0)


class LogCleanUpTest(unittest.TestCase):
    """The daily clean-up of old logs: at the start of the FTP service and then once a day while it runs."""

    def test_old_logs_of_the_profile_go_by_their_age_and_each_is_logged(self):
        srv = ParvexServer(profiles={1: {"KeepLogsDays": "2", "KeepMonthLogsDays": "2"}},
                           env={"PARVEX_CLEANUP_TICK_MS": "2"})
        self.addCleanup(srv.cleanup)
        log = os.path.join(srv.install, "Log")
        now = time.time()
        day = 86400

        def make(name, age_days):
            path = os.path.join(log, name)
            with open(path, "w") as f:
                f.write("old\n")
            os.utime(path, (now - age_days * day, now - age_days * day))
            return path

        def stamp(age_days):
            return time.strftime("%Y%m%d", time.localtime(now - age_days * day))

        this_month = time.strftime("trx%Y %m_1.log")
        first = time.localtime(now).tm_mday
        last_month = time.strftime("trx%Y %m_1.log", time.localtime(now - (first + 1) * day))
        goes = [make(stamp(10) + "_1.html", 10), make(stamp(10) + "_1_ByReferer.log", 10),
                make("20990101_1.html", 10),  # the age counts, not the date in the name
                make(this_month, 10)]
        stays = [make(stamp(1) + "_1.html", 1), make(stamp(1) + "_1_ByReferer.log", 1),
                 make("20000101_1.html", 0),
                 make(stamp(10) + "_2.html", 10), make(stamp(10) + "_12.html", 10),  # other profiles' logs
                 make(stamp(10) + "_2_ByReferer.log", 10), make("notes.html", 10), make("trx2001 01_2.log", 10),
                 make(last_month, 40)]  # the transfer logs of earlier months are never examined
        srv.start()

        def cleaned():
            return sorted(t[len("Log Clean Up: "):] for t in srv.main_log_texts() if t.startswith("Log Clean Up: "))

        self.assertTrue(wait_until(lambda: cleaned() == sorted(goes)), cleaned())
        for line in srv.main_log().splitlines():
            if "Log Clean Up: " in line:
                self.assertTrue(line.startswith("WARNING: "), line)
        for path in goes:
            self.assertFalse(os.path.exists(path), path)
        for path in stays:
            self.assertTrue(os.path.exists(path), path)

        # A day of the service later (a day of 1440 short minutes here) the clean-up runs again.
        later = make(stamp(5) + "_1.html", 5)
        self.assertTrue(wait_until(lambda: not os.path.exists(later)))
        self.assertTrue(wait_until(lambda: later in cleaned()), cleaned())
        for path in stays:
            self.assertTrue(os.path.exists(path), path)
        self.assertEqual(srv.stop(), 0)
