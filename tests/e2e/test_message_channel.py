"""The running server's message channel: questions, commands and the ways it ends the program."""

import os
import signal
import socket
import subprocess
import time
import unittest

from dvftpsrv import HOST, ParvexServer, wait_until
from harness import PATIENCE, program_path


class MessageChannelTest(unittest.TestCase):
    def server(self, **kw):
        srv = ParvexServer(**kw)
        self.addCleanup(srv.cleanup)
        return srv

    def test_questions_and_the_commands_of_a_profile(self):
        srv = self.server(profiles={1: {"MsgAuth": "Old greeting"}, 2: {}})
        srv.account("ann", "pw", srv.home("ann"))
        srv.start()
        self.assertIn("Message server Started on port %d" % srv.channel_port, srv.main_log_texts())
        cases = [("8001|1|AreYouActive?", "answeryes"), ("8001|2|areyouactive?", "answeryes"),
                 ("8001|3|areyouactive?", "answerno"), ("8001|1|AreYouThere?", "answeryes"),
                 ("|||", ""), ("8001", ""), ("9999|1|12345.6", ""), ("7|1|x", ""),
                 ("9998|1|StopIt", '-ERR Unknown command "StopIt" (commands are case-sensitive).')]
        for request, answer in cases:
            with self.subTest(request=request):
                self.assertEqual(srv.channel(request), answer)

        self.assertEqual(srv.channel("9998|2|stopit"), "-OK")
        self.assertFalse(srv.listening(2))
        self.assertEqual(srv.channel("8001|2|areyouactive?"), "answerno")
        self.assertTrue(srv.listening(1))
        self.assertEqual(srv.channel("9998|2|startit"), "-OK")
        self.assertTrue(srv.listening(2))

        with open(srv.profiles_file, "r+", newline="") as f:
            text = f.read().replace("MsgAuth=Old greeting", "MsgAuth=New greeting")
            f.seek(0)
            f.write(text)
            f.truncate()
        self.assertEqual(srv.channel("9998|1|reinitialize"), "-OK")
        control = srv.raw(1)
        control.line()
        control.cmd("USER ann")
        self.assertEqual(control.cmd("PASS pw"), "230-New greeting")
        control.close()
        texts = srv.main_log_texts()
        self.assertTrue(any(t.startswith('"reinitialize" posted from "CurrentUser" on "Localhost" at: ') for t in texts),
                        texts)

    @staticmethod
    def listening_addresses(port):
        """The local addresses with a TCP listener on the port, from the kernel's tables."""
        found = set()
        for table in ("/proc/net/tcp", "/proc/net/tcp6"):
            try:
                with open(table) as f:
                    rows = f.read().splitlines()[1:]
            except FileNotFoundError:
                continue
            for row in rows:
                local, state = row.split()[1], row.split()[3]
                address, local_port = local.split(":")
                if state == "0A" and int(local_port, 16) == port:
                    found.add(socket.inet_ntoa(bytes.fromhex(address)[::-1]) if len(address) == 8 else address)
        return found

    def test_the_channel_listens_on_the_loopback_address_only(self):
        srv = self.server().start()
        self.assertEqual(self.listening_addresses(srv.channel_port), {"127.0.0.1"})
        self.assertEqual(srv.channel("8001|1|AreYouThere?"), "answeryes")
        # Another address of the machine (here another loopback address) finds no listener.
        with self.assertRaises(ConnectionRefusedError):
            socket.create_connection(("127.0.0.2", srv.channel_port), timeout=10).close()

    def test_a_profile_that_is_no_number_changes_nothing_and_is_not_answered_done(self):
        srv = self.server().start()
        for request, answer in [("9998|99999999999999999999|stopit",
                                 '-ERR "99999999999999999999" is not a profile number: profiles are numbered from 1.'),
                                ("9998|1x|stopit", '-ERR "1x" is not a profile number: profiles are numbered from 1.'),
                                ("9998| 1 |stopit", '-ERR "1 " is not a profile number: profiles are numbered from 1.'),
                                ("9998|x|stopit", '-ERR "x" is not a profile number: profiles are numbered from 1.'),
                                ("9998|one|restart",
                                 '-ERR "one" is not a profile number: profiles are numbered from 1.'),
                                ("9998||startit", "-ERR The request names no profile: profiles are numbered from 1."),
                                ("9998|3|stopit", "-ERR There is no profile 3: the profiles file holds only profile 1."),
                                ("9998|3|restart",
                                 "-ERR There is no profile 3: the profiles file holds only profile 1."),
                                ("8001|x|areyouactive?", "answerno")]:
            with self.subTest(request=request):
                self.assertEqual(srv.channel(request), answer)
                self.assertTrue(srv.listening(1))
        self.assertEqual(srv.channel("8001|1|areyouactive?"), "answeryes")
        self.assertIsNone(srv.proc.poll())

    def test_pvxterminate_and_closeserver_end_the_program(self):
        # Ending the whole program needs no profile: whatever the profile field holds, it is done.
        for request, last in (("0|1|pvxterminate", "Closing application"), ("0||pvxterminate", "Closing application"),
                              ("9998|0|closeserver", ""), ("9998||closeserver", ""), ("9998|x|closeserver", "")):
            with self.subTest(request=request):
                srv = ParvexServer()
                try:
                    srv.start()
                    self.assertEqual(srv.channel(request), "-OK")
                    self.assertEqual(srv.wait_exit(), 0)
                    texts = srv.main_log_texts()
                    self.assertEqual(texts[-1], last, texts)
                finally:
                    srv.cleanup()

    def test_restart_leaves_a_new_server_serving_the_same_profiles(self):
        srv = self.server()
        srv.start()
        old = srv.proc.pid
        self.assertEqual(srv.channel("9998|1|restart"), "-OK")
        self.assertEqual(srv.wait_exit(), 0)
        lock = os.path.join(srv.install, "DvFtpSrv.lock")
        try:
            self.assertTrue(wait_until(lambda: srv.listening(1), timeout=2 * PATIENCE))
            with open(lock) as f:
                new = int(f.read().strip())
            self.assertNotEqual(new, old)
            self.assertEqual(srv.channel("8001|1|areyouactive?"), "answeryes")
        finally:
            with open(lock) as f:
                pid = int(f.read().strip() or 0)
            if pid and pid != old:
                os.kill(pid, signal.SIGTERM)
                wait_until(lambda: not os.path.exists("/proc/%d" % pid))

    def test_restart_for_a_profile_added_since_the_start_serves_it(self):
        srv = self.server().start()
        old = srv.proc.pid
        added = srv.add_profile(ServerName="Added later")
        self.assertEqual(srv.channel("9998|%d|startit" % added),
                         "-ERR The running server has not loaded profile 2: it loaded profile 1 when it started, and "
                         "loads a profile added since only when it starts again. Restart the server to serve it.")
        self.assertEqual(srv.channel("9998|%d|restart" % added), "-OK")
        self.assertEqual(srv.wait_exit(), 0)
        self.assertIsNotNone(srv.follow_restart(old))
        self.assertTrue(wait_until(lambda: srv.listening(added) and srv.listening(1), timeout=2 * PATIENCE))
        self.assertEqual(srv.channel("8001|%d|areyouactive?" % added), "answeryes")
        self.assertIn('"restart" for profile 2, which the running server has not loaded: it loads it when it starts '
                      'again.', srv.main_log_texts())

    def test_a_foreign_listener_on_the_channel_port_does_not_stop_the_server(self):
        foreign = socket.socket()
        foreign.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        srv = self.server()
        foreign.bind(("0.0.0.0", srv.channel_port))
        foreign.listen()
        self.addCleanup(foreign.close)
        srv.start()
        self.assertTrue(srv.listening(1))
        self.assertIn("Unable to start message server!", srv.main_log_texts())


if __name__ == "__main__":
    unittest.main()
