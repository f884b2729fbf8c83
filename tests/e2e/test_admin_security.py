"""The remote administration of the real DvFtpSrv tried as another user of the administrator's machine, as a
password guesser, as a page that frames it and as slow clients, with curl and raw sockets: the administrator is
the client that holds the session token of its login, failed logins slow the guesser down (and are logged with
the address), the files that hold passwords are the server account's alone, no answer may be framed, HEAD
carries out no command, and slow clients do not keep the administrator out.
"""

import os
import re
import select
import socket
import stat
import subprocess
import sys
import threading
import time
import unittest

from dvftpsrv import HOST, wait_until
from harness import INSTALL_SCRIPT, PATIENCE
from test_admin_forms import PageForm
from test_remote_admin import PASSWORD, SAFETY_HEADERS, AdminClient, make_server, request

RIGHT = ("edtLogin=admin&edtPassword=" + PASSWORD).encode()


def mode(path):
    return stat.S_IMODE(os.stat(path).st_mode)


class Curl:
    """curl against profile 1's administration service of a server."""

    def __init__(self, srv):
        self.srv = srv

    def __call__(self, path, *args, source=HOST, user=None):
        """The status and body of one request; User runs curl as that account of the machine."""
        command = ["curl", "-sS", "--max-time", str(int(PATIENCE)), "--interface", source, "-w", "\n%{http_code}",
                   "http://%s:%d%s" % (HOST, self.srv.admin_ports[1], path)] + list(args)
        if user:
            command = ["runuser", "-u", user, "--"] + command
        out = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, check=True).stdout
        body, _, status = out.rpartition("\n")
        return int(status), body


def is_login_page(body):
    return 'action="/login"' in body


class TheAdministratorIsTheClientThatLoggedIn(unittest.TestCase):
    def setUp(self):
        self.srv = make_server()
        self.addCleanup(self.srv.cleanup)
        self.srv.start()
        self.curl = Curl(self.srv)
        self.jar = os.path.join(self.srv.base, "admin-cookies")

    def log_in(self):
        status, body = self.curl("/login", "-c", self.jar, "--data", RIGHT.decode())
        self.assertEqual(status, 200)
        self.assertIn("<h2>Remote administration</h2>", body)

    def test_another_user_of_the_same_address_gets_the_login_page_and_changes_nothing(self):
        self.log_in()
        # Another account of this machine (when the test may run as one), from the administrator's address and
        # without the token: the login page for every request, and nothing happens.
        other = "nobody" if os.geteuid() == 0 else None
        form = "edtLogin=pwn&edtPassword=pwned&edtHome=%s&edtCanRead=on&edtCanWrite=on" % self.srv.home("pwn")
        for path, args in (("/adduser", ["--data", form]), ("/closeserver", []), ("/Stopit", []),
                           ("/showall", []), ("/sendraw", [])):
            status, body = self.curl(path, *args, user=other)
            self.assertEqual(status, 200, path)
            self.assertTrue(is_login_page(body), path)
        self.assertIsNone(self.srv.proc.poll())
        self.assertTrue(self.srv.listening(1))
        with self.assertRaises(Exception):
            self.srv.ftp(1, "pwn", "pwned")
        # The token the administrator's client holds is worth nothing from another address...
        status, body = self.curl("/adduser", "-b", self.jar, "--data", form, source="127.0.0.2")
        self.assertTrue(is_login_page(body))
        # ...and everything from its own: the same form adds the user.
        status, body = self.curl("/adduser", "-b", self.jar, "--data", form)
        self.assertIn("Userbase changed", body)
        self.srv.ftp(1, "pwn", "pwned").quit()
        # Logging out ends it: the same cookie then gets the login page.
        status, body = self.curl("/logout", "-b", self.jar, "-c", self.jar)
        self.assertTrue(is_login_page(body))
        self.assertTrue(is_login_page(self.curl("/showall", "-b", self.jar)[1]))
        self.assertIn("Administrator logged out at: ", self.srv.main_log())

    def test_logins_sent_and_abandoned_do_not_make_the_address_the_administrator(self):
        guesser = "127.0.0.5"
        port = self.srv.admin_ports[1]
        forms = [b"edtLogin=admin&edtPassword=guess%d" % i for i in range(3)] + [RIGHT]
        forms += [b"edtLogin=admin&edtPassword=guess%d" % i for i in range(3, 15)] + [RIGHT]
        started = time.monotonic()
        for form in forms:
            # Sent, and closed at once without waiting for the answer.
            with socket.create_connection((HOST, port), source_address=(guesser, 0), timeout=PATIENCE) as s:
                s.sendall(request("/login", "POST", (), form))
        client = AdminClient(self.srv)
        # What the guesser sees next is the login page, not the menu (once the server has seen its connections
        # close: until then the address holds its share of them and a new one is refused unanswered).
        answers = []

        def answered():
            try:
                answers.append(client.get("/", source=guesser))
            except OSError:
                return False
            return answers[-1].status != 0

        self.assertTrue(wait_until(answered))
        self.assertTrue(answers[-1].is_login_page(), answers[-1].text)
        # One more guess that waits for its answer: it is checked after every earlier one of the address.
        self.assertEqual(client.post("/login", b"edtLogin=admin&edtPassword=last", source=guesser).status, 404)
        elapsed = time.monotonic() - started
        log = self.srv.main_log()
        checked = len(re.findall(r"(Failed administrator login from 127\.0\.0\.5\.|"
                                 r"Administrator logged in at: .* from 127\.0\.0\.5)", log))
        # Three failures are free; after them an address gets a check every 5, 10 and then 20 seconds.
        self.assertGreaterEqual(checked, 4)
        self.assertLessEqual(checked, 3 + 2 + int(elapsed / 5), log)
        self.assertNotIn("guess", log)
        self.assertNotIn(PASSWORD, log)
        # The administrator at another address is not slowed down by the guesser.
        self.log_in()
        self.assertIn("Last method: Open Sessions", self.curl("/showall", "-b", self.jar)[1])

    def test_failed_and_successful_logins_are_in_the_main_log_with_the_address(self):
        client = AdminClient(self.srv)
        self.assertEqual(client.post("/login", b"edtLogin=admin&edtPassword=nope", source="127.0.0.6").status, 404)
        self.assertEqual(client.dologin(password="nope", source="127.0.0.6").status, 404)
        self.log_in()
        log = self.srv.main_log()
        self.assertIn("Failed administrator login from 127.0.0.6.", log)
        self.assertIn("Client Command preparation inacceptable. (127.0.0.6)", log)
        self.assertRegex(log, r"Administrator logged in at: [0-9: -]+ from 127\.0\.0\.1")
        self.assertNotIn("nope", log)
        self.assertNotIn(self.srv.encrypt("nope"), log)

    def test_every_answer_says_it_may_not_be_framed(self):
        client = AdminClient(self.srv)
        self.assertEqual(client.dologin().status, 404)
        day_log = next(n for n in os.listdir(os.path.join(self.srv.install, "Log")) if n.endswith("_1.html"))
        cases = [
            ("the login page", request("/"), "127.0.0.8"),
            ("a hand-built answer to a form", request("/adduser", "POST", (), b"edtLogin=x"), "127.0.0.8"),
            ("the refused utility login", request("/dologin&00&00"), "127.0.0.8"),
            ("a refused login form", request("/login", "POST", (), b"edtLogin=x&edtPassword=y"), "127.0.0.8"),
            ("a request that is none", b"GARBAGE\r\n\r\n", "127.0.0.8"),
            ("another method", b"PUT / HTTP/1.0\r\n\r\n", "127.0.0.8"),
            ("the main page", request("/"), None),
            ("a page", request("/showall"), None),
            ("a file of the pages", request("/admin.css"), None),
            ("a log file", request("/../Log/" + day_log), None),
            ("a missing file", request("/missing.html"), None),
            ("a command refused cross-site", request("/stopit", headers=["Sec-Fetch-Site: cross-site"]), None),
            ("HEAD of a page", request("/showall", "HEAD"), None),
            ("HEAD of a command", request("/stopit", "HEAD"), None),
            ("the session text", request("/sendraw"), None),
        ]
        for what, raw, source in cases:
            answer = client.send(raw, source=source)
            self.assertTrue(answer.status_line.startswith("HTTP/1."), what)
            for line in SAFETY_HEADERS:
                self.assertIn(line, answer.head_lines, what)
        # A successful login too, which gives the session cookie.
        answer = client.post("/login", RIGHT, source="127.0.0.9")
        self.assertTrue(answer.headers["set-cookie"].endswith("; Path=/; HttpOnly; SameSite=Strict"))
        for line in SAFETY_HEADERS:
            self.assertIn(line, answer.head_lines)

    def test_head_of_a_command_changes_nothing(self):
        self.srv.account("alice", "pw", self.srv.home("alice"))
        ftp = self.srv.ftp(1, "alice", "pw")
        self.addCleanup(ftp.close)
        client = AdminClient(self.srv)
        self.assertEqual(client.dologin().status, 404)
        for path in ("/Stopit", "/closeall", "/closeuser&1", "/reinitialize", "/restart", "/closeserver", "/logout"):
            answer = client.send(request(path, "HEAD"))
            self.assertEqual(answer.status, 405, path)
            self.assertEqual(answer.body, b"", path)
        self.assertTrue(self.srv.listening(1))
        self.assertIsNone(self.srv.proc.poll())
        self.assertTrue(ftp.voidcmd("NOOP").startswith("200"))
        self.assertFalse(client.get("/showall").is_login_page())  # not logged out either
        self.assertNotIn("Remote Admin: Stopit", self.srv.main_log())


class FilesThatHoldPasswords(unittest.TestCase):
    def test_the_profiles_file_and_the_other_secret_files_are_the_servers_alone(self):
        srv = make_server()
        self.addCleanup(srv.cleanup)
        srv.account("alice", "pw", srv.home("alice"))
        profiles = srv.profiles_file
        keys = os.path.join(srv.etc, "ParvexKeys.ini")
        users = os.path.join(srv.install, "Data", "Users.dat")
        for path in (profiles, keys, users):
            self.assertEqual(mode(path), 0o600, path)

        # Installed again over files another tool left readable: theirs alone again.
        os.chmod(profiles, 0o644)
        os.chmod(keys, 0o644)
        subprocess.run([sys.executable, INSTALL_SCRIPT, srv.install], env=srv.env, check=True,
                       stdout=subprocess.DEVNULL)
        self.assertEqual(mode(profiles), 0o600)
        self.assertEqual(mode(keys), 0o600)

        # Found readable by others at the start: made the server's alone, and the main log says so.
        for path, found in ((profiles, 0o644), (users, 0o640), (keys, 0o604)):
            os.chmod(path, found)
        srv.start()
        for path, found in ((profiles, 0o644), (users, 0o640), (keys, 0o604)):
            self.assertEqual(mode(path), 0o600, path)
            self.assertIn('"%s" holds passwords and had mode %04o, so other accounts could use it: its mode is now '
                          '0600.' % (path, found), srv.main_log())

        # Rewritten by the server (the preferences form) while someone made it readable: the server's alone.
        client = AdminClient(srv)
        self.assertEqual(client.dologin().status, 404)
        os.chmod(profiles, 0o644)
        form = PageForm(client.get("/preferences").text)
        answer = client.post("/preferences", form.body(edtBanner="Changed"))
        self.assertEqual(answer.status, 200)
        self.assertIn("Banner=Changed", srv.profiles_text())
        self.assertEqual(mode(profiles), 0o600)


class SlowClients(unittest.TestCase):
    def test_eight_addresses_holding_slow_connections_do_not_keep_the_administrator_out(self):
        srv = make_server()
        self.addCleanup(srv.cleanup)
        srv.start()
        port = srv.admin_ports[1]
        stop = threading.Event()
        held = {}

        def hold(source):
            """Keeps eight connections open from Source, each sending a byte of a request head now and then, and
            opens another at once for each the server closes."""
            sockets = []
            while not stop.is_set():
                while len(sockets) < 8 and not stop.is_set():
                    try:
                        s = socket.create_connection((HOST, port), source_address=(source, 0), timeout=PATIENCE)
                        s.sendall(b"G")
                        sockets.append(s)
                    except OSError:
                        time.sleep(0.05)
                held[source] = len(sockets)
                readable, _, _ = select.select(sockets, [], [], 1.0)
                for s in readable:
                    try:
                        gone = s.recv(4096) == b""
                    except OSError:
                        gone = True
                    if gone:
                        sockets.remove(s)
                        s.close()
                for s in list(sockets):
                    try:
                        s.sendall(b"E")
                    except OSError:
                        sockets.remove(s)
                        s.close()
            for s in sockets:
                s.close()

        sources = ["127.0.0.%d" % n for n in range(11, 19)]
        threads = [threading.Thread(target=hold, args=(source,), daemon=True) for source in sources]
        for thread in threads:
            thread.start()

        def finish():
            stop.set()
            for thread in threads:
                thread.join(PATIENCE)

        self.addCleanup(finish)
        # Every slot taken: each address holds its eight.
        self.assertTrue(wait_until(lambda: all(held.get(source) == 8 for source in sources)), held)

        curl = Curl(srv)
        jar = os.path.join(srv.base, "admin-cookies")
        for _ in range(3):
            status, body = curl("/")
            self.assertEqual(status, 200)
            self.assertTrue(is_login_page(body))
            status, body = curl("/login", "-c", jar, "--data", RIGHT.decode())
            self.assertIn("<h2>Remote administration</h2>", body)
            status, body = curl("/showall", "-b", jar)
            self.assertIn("Last method: Open Sessions", body)
        self.assertTrue(all(thread.is_alive() for thread in threads))


if __name__ == "__main__":
    unittest.main()
