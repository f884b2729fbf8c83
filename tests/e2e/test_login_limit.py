"""How many sessions one account may hold from one address: its multiple-login switch and its limit."""

import ftplib
import unittest

from dvftpsrv import ParvexServer

REFUSAL = "421 Peer has too many simultanious connections. Closing..."


class LoginLimitTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.srv = ParvexServer()
        home = cls.srv.home("shared")
        # (name, account settings, sessions from one address that log in, whether one more is refused)
        cls.accounts = [
            ("single", {"multi": "0"}, 1, True),
            ("pair", {"multi": "1", "max": "2"}, 2, True),
            ("unbounded", {"multi": "1", "max": "0"}, 6, False),
        ]
        for name, settings, _, _ in cls.accounts:
            cls.srv.account(name, "pw-" + name, home, **settings)
        cls.srv.start()

    @classmethod
    def tearDownClass(cls):
        cls.srv.cleanup()

    def log_in(self, name, source="127.0.0.1"):
        ftp = self.srv.ftp(1, name, "pw-" + name, source=source)
        self.addCleanup(ftp.close)
        return ftp

    def one_more(self, name, source="127.0.0.1"):
        """The reply to PASS of one more session, and whether the server then closed it."""
        control = self.srv.raw(1, source=source)
        self.addCleanup(control.close)
        self.assertTrue(control.line().startswith("220 "))
        self.assertTrue(control.cmd("USER " + name).startswith("331 "))
        control.send("PASS pw-%s\r\n" % name)
        reply = control.line()
        while reply.startswith("230-"):
            reply = control.line()
        return reply, reply.startswith("421") and control.closed()

    def test_sessions_beyond_the_account_limit_are_refused_with_421(self):
        for name, _, allowed, refused in self.accounts:
            with self.subTest(account=name):
                sessions = [self.log_in(name) for _ in range(allowed)]
                reply, closed = self.one_more(name)
                if refused:
                    self.assertEqual(reply, REFUSAL)
                    self.assertTrue(closed)
                else:
                    self.assertTrue(reply.startswith("230 "), reply)
                for ftp in sessions:  # the allowed ones stay logged in
                    self.assertTrue(ftp.voidcmd("NOOP").startswith("200"))
                    ftp.quit()

    def test_the_limit_counts_per_address_and_only_living_sessions(self):
        first = self.log_in("single")
        reply, _ = self.one_more("single", source="127.0.0.2")
        self.assertTrue(reply.startswith("230 "), reply)
        first.quit()
        again = self.log_in("single")
        self.assertTrue(again.voidcmd("NOOP").startswith("200"))
        again.quit()


if __name__ == "__main__":
    unittest.main()
