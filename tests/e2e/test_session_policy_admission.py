"""Who gets in: welcome texts, refused logins, bans, the multi-login limit, the
address lists, idle sessions and passwords kept out of the logs, against the
real server program."""

import os
import re
import time
import unittest

from dvftpsrv import wait_until
from harness import PATIENCE
from session_policy_support import (MEGABYTE, REMOTE, PolicyTestCase, login, passive_data, read, recorder, reply,
                                    session_prefix, write)

BANNER = "220 FTP Server ready [***]"


class WelcomeTest(PolicyTestCase):
    def test_welcome_lines_with_their_macros(self):
        srv = self.server({1: {"Anonymous": "1",
                               "MsgAuth": "Welcome %%name%%, you are %%USER%%|Second line",
                               "MsgAnonym": "Anonymous %%user%% welcome|Read only"}})
        alice = srv.home("alice")
        write(os.path.join(alice, "used.bin"), b"u" * (3 * MEGABYTE + MEGABYTE // 2))
        srv.home("anonymous")
        srv.account("alice", "pw", alice, fullname="Alice Liddell", quota=10,
                    greeting="Hello %%USER%%|%%Name%% has %%quotaremaining%% of %%QUOTA%% MB left, "
                             "%%quotastatus%% used")
        srv.account("bob", "pw", srv.home("bob"), fullname="Bob Builder")
        srv.account("carol", "pw", srv.home("carol"), greeting="No quota: %%quota%% %%quotaremaining%%")
        srv.start()
        cases = [
            ("USER alice", "alice", "pw", ["230-Hello alice", "230-Alice Liddell has 7 of 10 MB left, 3 used", "230-"]),
            ("USER bob", "bob", "pw", ["230-Welcome Bob Builder, you are bob", "230-Second line", "230-"]),
            ("USER carol", "carol", "pw", ["230-No quota: %%quota%% %%quotaremaining%%", "230-"]),
            ("USER anonymous", "anonymous", "me@example.com",
             ["230-Anonymous %%user%% welcome", "230-Read only", "230-"]),
            ("USER", "anonymous", "me@example.com", ["230-Anonymous %%user%% welcome", "230-Read only", "230-"]),
            ("USER (none)", "anonymous", "me@example.com",
             ["230-Anonymous %%user%% welcome", "230-Read only", "230-"]),
        ]
        for user_line, name, password, welcome in cases:
            with self.subTest(user_line=user_line), srv.raw(1, source=REMOTE) as c:
                self.assertEqual(c.line(), BANNER)
                self.assertEqual(c.cmd(user_line), "331 Password required for %s." % name)
                c.send("PASS %s\r\n" % password)
                self.assertEqual(reply(c), welcome + ["230 User %s logged in." % name])
                self.assertEqual(c.cmd("PWD"), '257 "/" is current directory.')
        self.assertLogged(srv, r"  User \[alice\] logged in\.")
        self.assertLogged(srv, session_prefix(REMOTE, "alice") + r"\| Quotastatus: 3 of 10 MB")

    def test_quit_sends_the_goodbye_that_applies(self):
        srv = self.server({1: {"Anonymous": "1", "Goodbye": "Thank you, %%user%%.|Come back soon"}})
        srv.home("anonymous")
        srv.account("own", "pw", srv.home("own"), fullname="Olga Own", goodbye="See you, %%USER%%|%%Name%% leaves")
        srv.account("member", "pw", srv.home("member"), fullname="Mia Member", groups="Farewell")
        srv.account("plain", "pw", srv.home("plain"), fullname="Paul Plain")
        # A group-controlled group with a goodbye of two lines (the group file keeps its line breaks as 0xFA).
        with open(os.path.join(srv.install, "Data", "UserGrps.dat"), "ab") as f:
            f.write(b"Farewell|0|1||The group says goodbye, %%name%%\xfaof the group|0000011100|0|0|1|0|0||10\r\n")
        srv.start()
        cases = [
            ("own", "pw", ["221-See you, own", "221-Olga Own leaves"]),
            ("member", "pw", ["221-The group says goodbye, Mia Member", "221-of the group"]),
            ("plain", "pw", ["221-Thank you, plain.", "221-Come back soon"]),
            ("anonymous", "me@example.com", ["221-Thank you, %%user%%.", "221-Come back soon"]),
            (None, None, []),  # no login, no goodbye
        ]
        for user, password, goodbye in cases:
            with self.subTest(user=user), srv.raw(1, source=REMOTE) as c:
                self.assertEqual(c.line(), BANNER)
                if user:
                    self.assertEqual(login(c, user, password)[-1], "230 User %s logged in." % user)
                c.send("QUIT\r\n")
                self.assertEqual(reply(c), goodbye + ["221 Goodbye."])
                self.assertTrue(c.closed())
        # The day log notes each line of the reply.
        self.assertLogged(srv, session_prefix(REMOTE, "own") + r"\| answered: 221-Olga Own leaves")
        self.assertLogged(srv, session_prefix(REMOTE, "own") + r"\| answered: 221 Goodbye\.")


class RefusedLoginTest(PolicyTestCase):
    def test_refused_logins_get_one_reply_and_count_as_the_decision_says(self):
        srv = self.server({1: {"Anonymous": "1", "BanRetries": "50"}, 2: {"Anonymous": "0", "BanRetries": "50"}})
        srv.home("anonymous")
        srv.account("alice", "right", srv.home("alice"))
        srv.account("bob", "right", srv.home("bob"), blocked=True)
        srv.account("rooted", "right", "/")
        write(os.path.join(srv.ftp_base, "a-file"), b"not a folder")
        blocked_home = os.path.join(srv.ftp_base, "a-file", "home")
        srv.account("homeless", "right", blocked_home)
        srv.start()
        # (profile, user, password, counts towards a ban, day-log line or None)
        cases = [
            (1, "alice", "wrong", True, r"  User \[alice\] denied access\."),
            (1, "nobody", "right", True, r"  User \[nobody\] denied access\."),
            (1, "bob", "right", False, None),
            (1, "anonymous", "", True, r"  User \[anonymous\] denied access\."),
            (1, "rooted", "right", False, session_prefix(REMOTE, "rooted") + r'\| Home folder "/" cannot be used\.'),
            (1, "homeless", "right", False,
             session_prefix(REMOTE, "homeless") + r'\| Home folder "%s" cannot be used\.' % re.escape(blocked_home)),
            (2, "anonymous", "me@example.com", True, r"  User \[anonymous\] denied access\."),
        ]
        counted = 0
        for profile, user, password, counts, logged in cases:
            counted += counts
            with self.subTest(profile=profile, user=user, password=password), srv.raw(profile, source=REMOTE) as c:
                self.assertEqual(c.line(), BANNER)
                self.assertEqual(login(c, user, password), ["530 Login incorrect."])
                # The refusal is the only reply: the session is not logged in.
                self.assertEqual(c.cmd("PWD"), "530 Please login with USER and PASS.")
                self.assertEqual(c.cmd("NLST"), "530 Please login with USER and PASS.")
                bans = self.ini(srv, "BannCtrl.ini").get("BannList", {})
                self.assertEqual(bans.get(REMOTE + "-Cnt"), str(counted) if counted else None)
                if logged:
                    self.assertLogged(srv, logged, profile)
        self.assertNotLogged(srv, r"User \[bob\] denied")
        # After all that, a right password still logs in.
        self.session(srv, "alice", "right")


class BanTest(PolicyTestCase):
    def set_ban_time(self, srv, when):
        path = os.path.join(srv.install, "Data", "BannCtrl.ini")
        with open(path, newline="") as f:
            text = f.read()
        stamp = time.strftime("%Y-%m-%d %H:%M:%S", time.localtime(when))
        text, count = re.subn(r"(?m)^(127\.0\.0\.2-Tim=).*?(\r?)$", r"\g<1>%s\g<2>" % stamp, text)
        self.assertEqual(count, 1, text)
        with open(path, "w", newline="") as f:
            f.write(text)

    def refused_at_connect(self, srv):
        with srv.raw(1, source=REMOTE) as c:
            return c.closed() and c.buf == b""

    def test_ban_after_ban_retries_at_login_and_at_connect(self):
        srv = self.server({1: {"BanRetries": "2", "BanHours": "2"}})
        srv.account("alice", "right", srv.home("alice"))
        srv.start()
        c = srv.raw(1, source=REMOTE)
        self.addCleanup(c.close)
        self.assertEqual(c.line(), BANNER)
        # (attempt, expected ban keys of 127.0.0.2 afterwards)
        for attempt, keys in [(1, {"Cnt": "1"}), (2, {"Cnt": "2"}), (3, {"Cnt": "3", "Bnd": "1"})]:
            with self.subTest(attempt=attempt):
                self.assertEqual(login(c, "alice", "wrong"), ["530 Login incorrect."])
                bans = self.ini(srv, "BannCtrl.ini").get("BannList", {})
                self.assertEqual({k[len(REMOTE) + 1:]: v for k, v in bans.items() if k != REMOTE + "-Tim"}, keys)
        bans = self.ini(srv, "BannCtrl.ini")["BannList"]
        self.assertRegex(bans[REMOTE + "-Tim"], r"^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d$")
        self.assertLogged(srv, r"Peer address \[127\.0\.0\.2\] Temporarily BANNED\.")

        # Banned: even the right password closes the session without a reply.
        self.assertEqual(c.cmd("USER alice"), "331 Password required for alice.")
        c.send("PASS right\r\n")
        self.assertTrue(c.closed())
        self.assertEqual(c.buf, b"")
        self.assertLogged(srv, session_prefix(REMOTE, "alice") + r"Denied access - Temporarily BANNED\.")
        # A new connection from the address is closed before the banner...
        self.assertTrue(self.refused_at_connect(srv))
        self.assertLogged(srv, r"Peer address \[127\.0\.0\.2\] Denied access - Temporarily BANNED\.")
        # ...while 127.0.0.1 is served.
        self.session(srv, "alice", "right", source="127.0.0.1")

        # A ban set more than BanHours ago has run out, but the count stays
        # above the limit: the next failure bans again at once.
        self.set_ban_time(srv, time.time() - 3 * 3600)
        with srv.raw(1, source=REMOTE) as again:
            self.assertEqual(again.line(), BANNER)
            self.assertEqual(login(again, "alice", "wrong"), ["530 Login incorrect."])
        self.assertEqual(self.ini(srv, "BannCtrl.ini")["BannList"][REMOTE + "-Cnt"], "4")
        self.assertTrue(self.refused_at_connect(srv))

        # A successful login clears every key of the address.
        self.set_ban_time(srv, time.time() - 3 * 3600)
        self.session(srv, "alice", "right")
        self.assertEqual(self.ini(srv, "BannCtrl.ini").get("BannList", {}), {})

    def test_no_ban_when_banning_is_off(self):
        srv = self.server({1: {"BanningOn": "0", "BanRetries": "0"}})
        srv.account("alice", "right", srv.home("alice"))
        srv.start()
        with srv.raw(1, source=REMOTE) as c:
            self.assertEqual(c.line(), BANNER)
            for _ in range(3):
                self.assertEqual(login(c, "alice", "wrong"), ["530 Login incorrect."])
        self.assertEqual(self.ini(srv, "BannCtrl.ini").get("BannList", {}), {})
        self.session(srv, "alice", "right")


    def test_the_exempt_addresses_are_never_banned_but_slowed_down(self):
        srv = self.server({1: {"BanRetries": "0", "BanHours": "2"}})
        srv.account("alice", "right", srv.home("alice"), multi="1", max="0")
        # A ban of the address left in the file from before counts for nothing.
        write(os.path.join(srv.install, "Data", "BannCtrl.ini"),
              b"[BannList]\r\n127.0.0.1-Cnt=9\r\n127.0.0.1-Bnd=1\r\n127.0.0.1-Tim=%s\r\n"
              % time.strftime("%Y-%m-%d %H:%M:%S").encode())
        srv.start()
        local = srv.raw(1, source="127.0.0.1")
        self.addCleanup(local.close)
        self.assertEqual(local.line(), BANNER)

        def timed_login(password):
            started = time.monotonic()
            lines = login(local, "alice", password)
            return lines, time.monotonic() - started

        # The first three failures are answered at once (nothing to assert
        # about that); from the fourth login on, every answer waits, longer
        # each time (how many come at once is the unit test's,
        # FailedLoginThrottle).
        for _ in range(3):
            self.assertEqual(timed_login("wrong")[0], ["530 Login incorrect."])
        for least in (1.0, 2.0):
            lines, took = timed_login("wrong")
            self.assertEqual(lines, ["530 Login incorrect."])
            self.assertGreaterEqual(took, least)
        # The server serves everyone else while an answer waits.
        local.send("USER alice\r\n")
        self.assertEqual(local.line(), "331 Password required for alice.")
        local.send("PASS right\r\n")
        started = time.monotonic()
        other = self.session(srv, "alice", "right")
        self.assertEqual(other.cmd("NOOP"), "200 Ok. Parameter was ''.")
        # The right password waits as long as a wrong one would, and logs in.
        self.assertEqual(reply(local)[-1], "230 User alice logged in.")
        self.assertGreaterEqual(time.monotonic() - started, 3.0)
        # Never banned: no entry of its own, and a new connection is served.
        self.assertNotIn("127.0.0.1-Bnd", self.ini(srv, "BannCtrl.ini").get("BannList", {}))
        self.assertNotLogged(srv, r"Peer address \[127\.0\.0\.1\]")
        self.session(srv, "alice", "right", source="127.0.0.1")

    def test_the_ban_event_names_the_real_address_whatever_the_login_name_holds(self):
        srv = self.server({1: {"BanRetries": "0"}})
        script, record = recorder(srv, "bans")
        srv.event(1, 8, 6, "", script + " %%Peer%% \"%%User%%\"")  # "On User Banned", run a program
        srv.start()
        with srv.raw(1, source=REMOTE) as c:
            self.assertEqual(c.line(), BANNER)
            self.assertEqual(login(c, "evil|6.6.6.6", "wrong"), ["530 Login incorrect."])
        self.assertTrue(wait_until(lambda: os.path.exists(record) and read(record).count(b"\n") == 2))
        self.assertEqual(read(record).decode().splitlines(), ["127.0.0.2", "evil|6.6.6.6 (127.0.0.2)"])
        self.assertEqual(self.ini(srv, "BannCtrl.ini")["BannList"][REMOTE + "-Bnd"], "1")
        self.assertNotIn("6.6.6.6-Bnd", self.ini(srv, "BannCtrl.ini")["BannList"])


class MultiLoginTest(PolicyTestCase):
    TOO_MANY = "421 Peer has too many simultanious connections. Closing..."

    def refused(self, srv, user, source=REMOTE):
        c = srv.raw(1, source=source)
        self.addCleanup(c.close)
        self.assertEqual(c.line(), BANNER)
        self.assertEqual(login(c, user, "pw"), [self.TOO_MANY])
        self.assertTrue(c.closed())

    def test_the_multi_login_limit(self):
        srv = self.server()
        home = srv.home("shared")
        srv.account("carol", "pw", home, multi="1", max="2")
        srv.account("dave", "pw", home, multi="0")
        srv.account("erin", "pw", home, multi="1", max="0")
        srv.start()
        first = self.session(srv, "carol", "pw")
        self.session(srv, "carol", "pw")
        self.refused(srv, "carol")
        self.refused(srv, "carol")
        self.assertLogged(srv, session_prefix(REMOTE, "carol") + r"Denied access - Already connected\.")
        # Sessions from another address do not count, nor do other users.
        self.session(srv, "carol", "pw", source="127.0.0.1")
        self.session(srv, "dave", "pw")
        # A closed session frees its place.
        first.cmd("QUIT")
        self.assertTrue(first.closed())
        self.assertTrue(wait_until(lambda: self._logs_in(srv, "carol")))
        # Without multiple logins the second session is refused.
        self.refused(srv, "dave")
        # A limit of 0 means no limit.
        for _ in range(4):
            self.session(srv, "erin", "pw")

    def _logs_in(self, srv, user):
        with srv.raw(1, source=REMOTE) as c:
            c.line()
            return login(c, user, "pw")[-1] == "230 User %s logged in." % user


class AddressListTest(PolicyTestCase):
    def test_allowed_and_disallowed_addresses(self):
        # (AllowedIps, DisAllowedIps, what 127.0.0.2 gets)
        cases = [
            ("*.*.*.*", "127.0.0.2", 'Found in "Disallowed IPs'),
            ("127.0.0.3", "", 'Not in "Allowed IPs'),
            ("", "", 'Not in "Allowed IPs'),
            ("127.0.0.2", "127.0.0.2", 'Found in "Disallowed IPs'),
            ("127.0.0.*", "127.0.0.3", None),
            (" 10.0.0.1 | 127.0.0.2 ", "", None),
            ("*.*.*.*", "|10.*.*.*|", None),
        ]
        profiles = {n: {"AllowedIps": allowed, "DisAllowedIps": disallowed}
                    for n, (allowed, disallowed, _) in enumerate(cases, 1)}
        srv = self.server(profiles)
        srv.account("alice", "pw", srv.home("alice"))
        srv.start()
        for n, (allowed, disallowed, refusal) in enumerate(cases, 1):
            with self.subTest(allowed=allowed, disallowed=disallowed):
                with srv.raw(n, source=REMOTE) as c:
                    if refusal:
                        self.assertTrue(c.closed())
                        self.assertEqual(c.buf, b"")  # no banner
                        self.assertLogged(srv, r"  \[127\.0\.0\.2\] \| Refused access - " + re.escape(refusal), n)
                    else:
                        self.assertEqual(c.line(), BANNER)
                        self.assertEqual(login(c, "alice", "pw")[-1], "230 User alice logged in.")
                        self.assertNotLogged(srv, "Refused access", n)
                # The machine itself is never filtered.
                with srv.raw(n, source="127.0.0.1") as local:
                    self.assertEqual(local.line(), BANNER)
                    self.assertEqual(login(local, "alice", "pw")[-1], "230 User alice logged in.")
                self.assertNotLogged(srv, r"\[127\.0\.0\.1\] \| Refused", n)


class IdleTest(PolicyTestCase):
    def test_idle_sessions_are_closed(self):
        srv = self.server({1: {"IdleTimeout": "2"}}, env={"PARVEX_IDLE_SCAN_MS": "200"})
        home = srv.home("alice")
        write(os.path.join(home, "slow.bin"), os.urandom(200000))
        srv.account("alice", "pw", home, multi="1", max="0")
        srv.account("slow", "pw", home, speed=50000)
        srv.start()

        idle_since = time.monotonic()  # before the idle session's last command
        idle = self.session(srv, "alice", "pw")
        nameless_since = time.monotonic()
        nameless = srv.raw(1, source=REMOTE)
        self.addCleanup(nameless.close)
        self.assertEqual(nameless.line(), BANNER)
        busy = self.session(srv, "alice", "pw")
        downloader = self.client(srv, "slow", "pw")
        downloader.voidcmd("TYPE I")
        data = downloader.transfercmd("RETR slow.bin")
        self.addCleanup(data.close)
        # The busy session keeps talking past the limit, the downloader moves data, until the idle one and
        # the one that never named a user have been closed; neither of those before its limit.
        received, closed, deadline = b"", {}, time.monotonic() + PATIENCE
        data.settimeout(0.1)
        while len(closed) < 2:
            self.assertLess(time.monotonic(), deadline, "still open after %s s: %s" % (PATIENCE, closed))
            self.assertEqual(busy.cmd("NOOP"), "200 Ok. Parameter was ''.")
            try:
                received += data.recv(65536)
            except TimeoutError:
                pass
            for name, control in (("idle", idle), ("nameless", nameless)):
                if name not in closed and control.closed(0.05):
                    closed[name] = time.monotonic()
        self.assertGreaterEqual(closed["idle"] - idle_since, 2.0)
        self.assertGreaterEqual(closed["nameless"] - nameless_since, 2.0)
        self.assertEqual(busy.cmd("NOOP"), "200 Ok. Parameter was ''.")
        data.settimeout(PATIENCE)
        while chunk := data.recv(65536):
            received += chunk
        data.close()
        self.assertEqual(downloader.voidresp(), "226 File sent ok")
        self.assertEqual(len(received), 200000)
        # Once it falls silent, the busy session goes the same way.
        self.assertTrue(busy.closed())


class UserAgainTest(PolicyTestCase):
    def test_user_while_logged_in_logs_the_session_out_first(self):
        srv = self.server()
        script, record = recorder(srv, "logouts")
        srv.event(1, 15, 6, "", script + " %%Username%%")  # "On User Logged Out", run a program
        home = srv.home("mallory")
        srv.account("mallory", "pw", home, permissions="0000011100")
        srv.account("victim", "vpw", srv.home("victim"), permissions="0000010000")  # read only
        srv.start()
        c = self.session(srv, "mallory", "pw")
        data = passive_data(c, REMOTE)
        self.assertEqual(c.cmd("STOR upload.bin"), "150 Opening data connection for upload.bin.")
        data.sendall(b"y" * 1000)
        self.assertTrue(wait_until(lambda: os.path.exists(os.path.join(home, "upload.bin"))))
        # The running upload ends first (the USER waits for its closing reply), then the new name is asked for.
        c.send("USER ../../Stopit\r\n")
        data.close()
        self.assertEqual(c.line(), "226 File received ok")
        self.assertEqual(c.line(), "331 Password required for ../../Stopit.")
        for send in ("PWD", "LIST", "CWD /", "STOR x", "SIZE upload.bin"):
            with self.subTest(send=send):
                self.assertEqual(c.cmd(send), "530 Please login with USER and PASS.")
        self.assertTrue(wait_until(lambda: os.path.exists(record) and read(record) == b"mallory\n"))
        self.assertLogged(srv, session_prefix(REMOTE, "mallory") + r"\| Logged out\.")
        # The old password opens no account under the new name.
        self.assertEqual(c.cmd("PASS pw"), "530 Login incorrect.")
        # Another account logs in on the same connection and is that account.
        self.assertEqual(login(c, "victim", "vpw")[-1], "230 User victim logged in.")
        self.assertEqual(c.cmd("STOR x"), "550 Permission denied - STOR")
        self.assertFalse(os.path.exists(os.path.join(srv.home("victim"), "x")))
        # The upload is the old login's transfer, of no one else.
        trx = "trx%s_1.log" % time.strftime("%Y %m")
        uploads = lambda: [line for line in (srv.log_file(trx) if os.path.exists(os.path.join(srv.install, "Log", trx))
                                             else "").split("\r\n") if "upload.bin" in line]
        self.assertTrue(wait_until(uploads), "no upload in the transfer log")
        self.assertEqual(len(uploads()), 1, uploads())
        self.assertRegex(uploads()[0], r"\| Upload \| mallory \| .*/upload\.bin \| 1000$")
        c.cmd("QUIT")
        self.assertTrue(wait_until(lambda: read(record) == b"mallory\nvictim\n"))


class MaskedPasswordTest(PolicyTestCase):
    def test_passwords_never_reach_the_logs(self):
        srv = self.server({1: {"Anonymous": "1"}})
        srv.home("anonymous")
        srv.account("alice", "Alice-Secret-1", srv.home("alice"), multi="1")
        srv.start()
        secrets = ["Alice-Secret-1", "New-Secret-2", "Guest-Secret-3", "Wrong-Secret-4", "Spwd-Secret-5"]
        with srv.raw(1, source=REMOTE) as c:
            c.line()
            self.assertEqual(login(c, "alice", "Wrong-Secret-4"), ["530 Login incorrect."])
            self.assertEqual(c.cmd("USER alice"), "331 Password required for alice.")
            c.send("SPWD Spwd-Secret-5\r\n")
            self.assertEqual(reply(c)[-1], "530 Login incorrect.")
        c = self.session(srv, "alice", "Alice-Secret-1")
        for line in ["SITE PASSWD Alice-Secret-1 New-Secret-2", "SITE PASS New-Secret-2", "site passwd x New-Secret-2"]:
            c.cmd(line)
        self.session(srv, "anonymous", "Guest-Secret-3@example.com")
        c.cmd("QUIT")
        alice = session_prefix(REMOTE, "alice") + r"\| Command: "
        self.assertLogged(srv, alice + r"PASS \*{13}")
        self.assertLogged(srv, alice + r"SPWD \*{13}")
        self.assertLogged(srv, alice + r"SITE PASSWD \*{13}")
        self.assertLogged(srv, alice + r"SITE PASS \*{13}")
        self.assertLogged(srv, alice + r"SITE passwd \*{13}")  # the keyword as the engine reads it
        self.assertLogged(srv, session_prefix(REMOTE, "anonymous") + r"\| Command: PASS \*{13}")
        srv.stop()
        logs = [os.path.join(srv.install, "Log", name) for name in os.listdir(os.path.join(srv.install, "Log"))]
        for path in logs + [os.path.join(srv.install, "EventLog.log")]:
            with open(path, encoding="utf-8", errors="replace") as f:
                text = f.read()
            for secret in secrets:
                self.assertNotIn(secret, text, path)


if __name__ == "__main__":
    unittest.main()
