"""The remote administration service of the real server DvFtpSrv, driven by a
raw-socket HTTP client (requests sent byte for byte, ".." kept as written) and
by curl, beside real FTP sessions.
"""

import io
import os
import re
import socket
import subprocess
import time
import unittest

from dvftpsrv import HOST, ParvexServer, free_port, wait_until
from harness import PATIENCE

PASSWORD = "s3cret"
# What every answer says besides its content: no guessing of its type, no frame of another site around it.
SAFETY_HEADERS = ["X-Content-Type-Options: nosniff", "X-Frame-Options: DENY",
                  "Content-Security-Policy: frame-ancestors 'none'"]
ADMIN = {"AdminLogin": "admin", "AdminAddr": HOST, "RemoteAdmin": "1", "ServerName": "Main <Site>"}


class Answer:
    """An HTTP answer as it arrived."""

    def __init__(self, raw):
        self.raw = raw
        head, _, self.body = raw.partition(b"\r\n\r\n")
        lines = head.decode("latin-1").split("\r\n")
        self.status_line = lines[0]
        self.status = int(lines[0].split()[1]) if len(lines[0].split()) > 1 else 0
        self.head_lines = lines
        self.headers = {}
        for line in lines[1:]:
            name, _, value = line.partition(": ")
            self.headers[name.lower()] = value
        self.text = self.body.decode("utf-8", "replace")

    def is_login_page(self):
        return self.status == 200 and 'action="/login"' in self.text


def request(path, method="GET", headers=(), body=b"", version="HTTP/1.0", length=None):
    lines = ["%s %s %s" % (method, path, version)] + list(headers)
    if method == "POST":
        lines.append("Content-Length: %d" % (len(body) if length is None else length))
    return ("\r\n".join(lines) + "\r\n\r\n").encode("latin-1") + body


def make_server(extra=None, **kw):
    keys = dict(ADMIN)
    keys.update(extra or {})
    srv = ParvexServer(profiles={1: keys}, **kw)
    try:
        srv.admin_password(1, PASSWORD)
    except Exception:
        srv.cleanup()
        raise
    return srv


class AdminClient:
    """Requests to profile 1's administration service of a server. Like a browser, each source address keeps the
    session cookie the service gave there and sends it along (cookie=False sends none: another user there)."""

    def __init__(self, srv):
        self.srv = srv
        self.cookies = {}

    def send(self, raw, source=None, cookie=True):
        held = self.cookies.get(source or HOST)
        if cookie and held:
            line, _, rest = raw.partition(b"\r\n")
            raw = line + b"\r\nCookie: " + held.encode() + b"\r\n" + rest
        answer = Answer(self.srv.http(1, raw, source=source))
        given = answer.headers.get("set-cookie")
        if given:
            self.cookies[source or HOST] = given.split(";")[0]
        return answer

    def get(self, path, headers=(), source=None, version="HTTP/1.0", cookie=True):
        return self.send(request(path, headers=headers, version=version), source, cookie)

    def post(self, path, body, headers=(), source=None, length=None, cookie=True):
        return self.send(request(path, "POST", headers, body, length=length), source, cookie)

    def dologin(self, password=PASSWORD, source=None):
        target = "/dologin&%s&%s" % (self.srv.encrypt("admin"), self.srv.encrypt(password))
        return self.get(target, source=source)

    def result(self, path):
        """A result page's last-method and result texts."""
        answer = self.get(path)
        found = re.search(r'<p class="lastmethod">(.*?)</p>\s*<div class="result">\s*(.*?)\s*</div>', answer.text, re.S)
        return (found.group(1), found.group(2)) if found else (None, answer.text)


def final_reply(control, first):
    """The last line of a reply whose first line has been read."""
    line = first
    while not re.match(r"^\d{3} ", line):
        line = control.line()
    return line


def session_ids(client):
    return re.findall(r'ConnInfo&([0-9.]+)"', client.get("/showall").text)


class RemoteAdminPages(unittest.TestCase):
    """Views and rules on one running server; every test starts as the administrator at 127.0.0.1."""

    @classmethod
    def setUpClass(cls):
        cls.srv = make_server()
        try:
            cls.prepare(cls.srv)
        except Exception:
            cls.srv.cleanup()
            raise
        cls.client = AdminClient(cls.srv)

    @staticmethod
    def prepare(srv):
        srv.account("alice", "pw", srv.home("alice"), fullname="Alice <Example>", multi="1")
        srv.account("<script>", "pw", srv.home("scripted"), fullname="Script Kiddie")
        srv.account("multi", "pw", srv.home("multi"), groups="staff;ops")
        srv.account("carol", "pw", "%%BaseDir%%/carol")
        srv.account("dave", "pw", "%%BaseDir%%/../escaped/%%User%%")
        srv.account("../../Stopit", "pw", srv.home("stopit"), fullname="Link Maker")
        srv.group("staff", "0000011100")
        srv.group("ops", "0000011100")
        srv.start()

    @classmethod
    def tearDownClass(cls):
        cls.srv.cleanup()

    def setUp(self):
        self.assertEqual(self.client.dologin().status, 404)

    def ftp(self, user="alice"):
        ftp = self.srv.ftp(1, user, "pw")
        self.addCleanup(ftp.close)
        return ftp

    def test_anyone_else_gets_the_login_page_whatever_they_ask_for(self):
        for path in ("/stopit", "/", "/admin.css", "/sendraw", "/Log/x.html", "/../Log/x.html", "/closeall"):
            answer = self.client.get(path, source="127.0.0.2")
            self.assertTrue(answer.is_login_page(), path)
            self.assertIn("Main &lt;Site&gt;", answer.text)
        self.assertTrue(self.srv.listening(1))
        # A form from there is answered with the login page, hand-built.
        answer = self.client.post("/adduser", b"edtLogin=mallory", source="127.0.0.2")
        self.assertTrue(answer.is_login_page())
        self.assertEqual(answer.head_lines, ["HTTP/1.0 200 OK", "Content-Type: text/html"] + SAFETY_HEADERS +
                         ["Content-Length: %d" % len(answer.body), "Connection: close"])

    def test_the_utilitys_login_answers_404_either_way_and_is_never_logged(self):
        wrong = self.client.dologin(password="guess", source="127.0.0.2")
        self.assertEqual(wrong.status, 404)
        self.assertTrue(self.client.get("/showall", source="127.0.0.2").is_login_page())
        self.assertTrue(self.client.dologin(source="127.0.0.2").status == 404)
        self.assertFalse(self.client.get("/showall", source="127.0.0.2").is_login_page())
        # The newest login took the place: 127.0.0.1 is no longer the administrator.
        self.assertTrue(self.client.get("/showall").is_login_page())
        self.assertEqual(self.client.dologin().status, 404)
        self.assertFalse(self.client.get("/showall").is_login_page())

        logs = self.srv.main_log() + "".join(self.srv.log_file(n) for n in os.listdir(os.path.join(self.srv.install, "Log")))
        self.assertIn("Client Command preparation inacceptable. (127.0.0.2)", logs)
        self.assertIn("Client Command preparation Accepted at: ", logs)
        self.assertNotIn(self.srv.encrypt(PASSWORD), logs)
        self.assertNotIn(self.srv.encrypt("guess"), logs)
        self.assertNotIn("dologin", logs.lower())

    def test_the_login_form_by_curl_and_a_form_longer_than_announced(self):
        logins = self.srv.main_log().count("Administrator logged in at: ")
        url = "http://%s:%d/login" % (HOST, self.srv.admin_ports[1])
        wrong = subprocess.run(["curl", "-sS", "-o", "/dev/null", "-w", "%{http_code}", "--interface", "127.0.0.2",
                                "-d", "edtLogin=admin", "-d", "edtPassword=nope", url, "--max-time", "20"],
                               stdout=subprocess.PIPE, text=True, check=True)
        self.assertEqual(wrong.stdout, "404")
        jar = os.path.join(self.srv.base, "curl-cookies")
        page = subprocess.run(["curl", "-sS", "--interface", "127.0.0.2", "-c", jar, "-d", "edtLogin=admin",
                               "-d", "edtPassword=" + PASSWORD, url, "--max-time", "20"],
                              stdout=subprocess.PIPE, text=True, check=True).stdout
        self.assertIn("<h2>Remote administration</h2>", page)
        self.assertIn("Administrator logged in at: ", self.srv.main_log())
        # curl keeps the session cookie and is the administrator with it; the same address without it is not.
        shown = subprocess.run(["curl", "-sS", "--interface", "127.0.0.2", "-b", jar, url.replace("/login", "/showall"),
                                "--max-time", "20"], stdout=subprocess.PIPE, text=True, check=True).stdout
        self.assertIn("Last method: Open Sessions (result below)", shown)
        self.assertTrue(self.client.get("/showall", source="127.0.0.2").is_login_page())

        # Bytes beyond the announced length are read and dropped; the form is handled once.
        form = b"edtLogin=admin&edtPassword=" + PASSWORD.encode()
        answer = self.client.post("/login", form + b"&edtPassword=other" + b"z" * 70000, length=len(form))
        cookie = "Set-Cookie: ParvexAdmin%d=%s; Path=/; HttpOnly; SameSite=Strict" % (
            self.srv.admin_ports[1], self.client.cookies[HOST].split("=", 1)[1])
        self.assertEqual(answer.head_lines, ["HTTP/1.0 200 OK", "Content-Type: text/html"] + SAFETY_HEADERS +
                         [cookie, "Content-Length: %d" % len(answer.body), "Connection: close"])
        self.assertIn("<h2>Remote administration</h2>", answer.text)
        self.assertEqual(self.srv.main_log().count("Administrator logged in at: "), logins + 2)

        # An empty form is answered at once, not when the wait for its body (30 s) runs out.
        started = time.monotonic()
        self.assertEqual(self.client.post("/login", b"").status, 404)
        self.assertLess(time.monotonic() - started, 20)

    def test_main_pages(self):
        for path in ("/", "/index.html", "/myindex.htm", "/INDEX.HTML", "/sub/index.htm"):
            answer = self.client.get(path)
            self.assertEqual(answer.status, 200, path)
            self.assertIn("<h2>Remote administration</h2>", answer.text, path)
            self.assertIn("Server is currently active", answer.text)
            self.assertIn("FTP service at 127.0.0.1:%d" % self.srv.ports[1], answer.text)
        self.assertIn('<a href="index.html">Main page</a>', self.client.get("/pghead.htm").text)
        self.assertIn('<p class="lastmethod"></p>', self.client.get("/pgresult.htm").text)
        self.assertIn('<nav class="menu">', self.client.get("/PgMain.htm").text)
        admin = os.path.join(self.srv.install, "Admin")
        for name in ("resultAdmin.html", "resultHead.html", "resultRes.html", "resultMain.html", "result.html"):
            self.assertEqual(os.stat(os.path.join(admin, name)).st_mode & 0o777, 0o600, name)

    def test_sessions_sendraw_and_connection_information(self):
        self.assertEqual(self.client.result("/showall"),
                         ("Last method: Open Sessions (result below)", "<b>Active Sessions:</b><br><br>No open session."))
        self.assertEqual(self.client.get("/sendraw").body, b"")

        first = self.ftp()
        with self.assertRaises(Exception):
            first.sendcmd("MDTM <b>bold</b>")
        second = self.ftp()
        raw = self.client.get("/sendraw").body
        lines = raw.split(b"\r\n")
        self.assertEqual(lines[-1], b"")
        self.assertEqual(len(lines), 3)
        ids = []
        for line in lines[:2]:
            fields = line.decode().split("|")
            self.assertEqual(fields[:2], ["alice", "Alice <Example>"])
            self.assertRegex(fields[2], r"^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d$")
            ids.append(fields[3])
        self.assertNotEqual(ids[0], ids[1])
        self.assertEqual(sorted(session_ids(self.client)), sorted(ids))

        info = self.client.get("/ConnInfo&" + ids[0]).text
        self.assertIn("<tr><td>Login</td><td>alice</td></tr>", info)
        self.assertIn("<tr><td>Name</td><td>Alice &lt;Example&gt;</td></tr>", info)
        self.assertIn("MDTM &lt;b&gt;bold&lt;/b&gt;", info)
        self.assertNotIn("<b>bold</b>", info)
        self.assertIn('href="ConnInfo&amp;%s"' % ids[0], info)
        # The message channel's session information is the same text.
        self.assertIn("Login: alice", self.srv.channel("9999|1|" + ids[0]))

        self.assertEqual(self.client.result("/conninfo&1.5")[0], "Last method: Open Sessions (result below)")
        first.quit()
        second.quit()
        self.assertTrue(wait_until(lambda: self.client.get("/sendraw").body == b""))

    def test_file_names_with_the_historys_separators_are_shown_as_they_are(self):
        ftp = self.ftp()
        names = ["semi;colon.txt", "100% done.txt", "a|b %41.txt"]
        for name in names:
            ftp.storbinary("STOR " + name, io.BytesIO(b"data"))
        ftp.retrbinary("RETR semi;colon.txt", lambda data: None)
        session = max(session_ids(self.client), key=float)  # the newest session is this one
        info = self.client.get("/ConnInfo&" + session).text
        for name in names:
            self.assertIn("[ Success ] %s<br>" % name, info)
        self.assertNotIn("%3B", info)
        self.assertNotIn("%25", info)
        channel = self.srv.channel("9999|1|" + session)
        lines = channel.split("\xfa")
        self.assertEqual([line for line in lines if line.startswith("[ Success ] ")],
                         ["[ Success ] semi;colon.txt"] + ["[ Success ] " + name for name in names])
        ftp.quit()

    def test_a_user_called_script_appears_only_escaped(self):
        ftp = self.ftp("<script>")
        ids = session_ids(self.client)
        for path in ("/showall", "/userlist", "/ConnInfo&" + ids[0], "/activity", "/edituser&<script>"):
            answer = self.client.get(path)
            self.assertEqual(answer.status, 200, path)
            self.assertNotIn("<script>", answer.text, path)
            self.assertIn("&lt;script&gt;", answer.text, path)
        ftp.quit()

    def test_links_carry_logins_percent_encoded(self):
        ftp = self.ftp("../../Stopit")
        encoded = 'href="EditUser&..%2F..%2FStopit"'
        self.assertIn("<a %s><b>../../Stopit </b></a>" % encoded, self.client.get("/showall").text)
        self.assertIn("<a %s>[../../Stopit]</a>" % encoded, self.client.result("/userlist")[1])
        for path in ("/showall", "/userlist"):
            self.assertNotIn('href="EditUser&../', self.client.get(path).text, path)
        # The link leads to the account's page, and nowhere else.
        self.assertIn('name="edtLogin" value="../../Stopit"', self.client.get("/EditUser&..%2F..%2FStopit").text)
        self.assertTrue(self.srv.listening(1))
        ftp.quit()

    def test_users_and_their_pages(self):
        last, result = self.client.result("/userlist")
        self.assertEqual(last, "Last method: Show List of Users")
        self.assertIn('<a href="EditUser&alice">[alice]</a>', result)
        self.assertIn("Alice &lt;Example&gt;", result)

        page = self.client.get("/EditUser&alice").text
        self.assertIn('name="edtLogin" value="alice"', page)
        self.assertIn('action="/edituser"', page)
        self.assertIn('value="" autocomplete="new-password"', page)
        self.assertIn("<option selected>staff;ops</option>", self.client.get("/edituser&multi").text)
        self.assertEqual(self.client.result("/edituser&nobody"), ('Last method: Edit - User unknown "nobody"', ""))
        self.assertIn('action="/adduser"', self.client.get("/AddAUser").text)

        # Viewing a user creates a missing home inside the base folder, never outside it.
        base = os.path.join(self.srv.ftp_base, "users")
        self.client.get("/edituser&carol")
        self.assertTrue(os.path.isdir(os.path.join(base, "carol")))
        self.client.get("/edituser&dave")
        self.assertFalse(os.path.exists(os.path.join(self.srv.ftp_base, "escaped")))

    def test_preferences_statistics_and_activity(self):
        page = self.client.get("/preferences").text
        self.assertIn('action="/preferences"', page)
        self.assertIn('value="Main &lt;Site&gt;"', page)
        self.assertIn('name="edtAdminPass" value=""', page)
        self.assertNotIn(PASSWORD, page)
        today = time.localtime()
        stats = self.client.get("/statistics").text
        self.assertIn('name="StartDay" value="01"', stats)
        self.assertIn('name="EndDay" value="%d"' % today.tm_mday, stats)
        self.assertIn('name="EndYear" value="%d"' % today.tm_year, stats)

        self.ftp().quit()
        last, result = self.client.result("/activity")
        self.assertEqual(last, "Last method: Activity logs")
        self.assertIn("Activity last 2 hours:", result)
        self.assertIn("[alice]", result)
        self.assertIn("Remote Admin: preferences", result)

    def test_files_of_the_admin_folder_and_of_the_log_folder(self):
        log = os.path.join(self.srv.install, "Log")
        with open(os.path.join(log, "20000101_1.html"), "w") as f:
            f.write("old day log")
        css = self.client.get("/admin.css")
        self.assertEqual(css.status, 200)
        with open(os.path.join(self.srv.install, "Admin", "admin.css"), "rb") as f:
            self.assertEqual(css.body, f.read())
        self.assertEqual(self.client.get("/PARVEX.PNG").headers["content-type"], "image/png")
        for path in ("/../Log/20000101_1.html", "/Log/20000101_1.html", "/..\\Log\\20000101_1.html"):
            self.assertEqual(self.client.get(path).body, b"old day log", path)
        # A log carries clients' text: no answer lets the browser guess another type than it names.
        with open(os.path.join(log, "20000101_1_ByReferer.log"), "w") as f:
            f.write("<script>alert(1)</script>")
        for path in ("/../Log/20000101_1_ByReferer.log", "/admin.css", "/", "/missing.gif"):
            answer = self.client.get(path)
            self.assertEqual(answer.headers["x-content-type-options"], "nosniff", path)
        self.assertEqual(self.client.get("/../Log/20000101_1_ByReferer.log").headers["content-type"],
                         "text/plain; charset=utf-8")

        os.symlink("/etc/hostname", os.path.join(self.srv.install, "Admin", "linked.txt"))
        os.symlink("/etc/hostname", os.path.join(log, "linked_1.html"))
        # A path that names a folder names the main page, as "/" does.
        self.assertIn("<h2>Remote administration</h2>", self.client.get("/../Log/").text)
        for path in ("/../../etc/hostname", "/../Log/../DvFtpSrv.ini", "/../Admin/admin.css", "/Log/../../x",
                     "/../Log", "/..%2fLog/20000101_1.html", "/%2e%2e/Log/20000101_1.html",
                     "/../../Log/20000101_1.html", "/linked.txt", "/../Log/linked_1.html", "/missing.gif",
                     "/Log/sub/20000101_1.html", "/../Data/Users.dat"):
            answer = self.client.get(path)
            self.assertEqual(answer.status, 404, path)
            self.assertNotIn(b"old day log", answer.body)

    def test_the_logs_listing(self):
        log = os.path.join(self.srv.install, "Log")

        def make(name, size, when):
            path = os.path.join(log, name)
            with open(path, "wb") as f:
                f.write(b"x" * size)
            stamp = time.mktime(when + (0, 0, -1))
            os.utime(path, (stamp, stamp))

        long_name = "19990101-" + "a" * 30 + "_1.html"
        make("20000101_1.html", 500, (2000, 1, 1, 12, 0, 0))
        make("20000102_1.html", 20000, (2000, 1, 2, 13, 7, 5))
        make("20000102_1_ByReferer.log", 10, (2000, 1, 2, 0, 30, 0))
        make(long_name, 1, (1999, 12, 31, 23, 0, 0))
        make("20000102_2.html", 1, (2000, 1, 3, 1, 0, 0))
        make("trx2000 01_1.log", 7, (1999, 12, 30, 10, 0, 0))  # the month's transfer log: a blank in its name
        answer = self.client.get("/logs", headers=["Host: 127.0.0.1:%d" % self.srv.admin_ports[1]])
        self.assertEqual(answer.status, 200)
        text = answer.text
        base = 'HREF="http://127.0.0.1:%d/../Log/' % self.srv.admin_ports[1]
        positions = [text.find(base + name + '"') for name in
                     ("20000102_1.html", "20000102_1_ByReferer.log", "20000101_1.html", long_name)]
        self.assertTrue(all(p >= 0 for p in positions), text)
        self.assertEqual(positions, sorted(positions))  # newest first
        self.assertNotIn("20000102_2.html", text)
        line = next(l for l in text.splitlines() if "20000102_1.html" in l and "ByReferer" not in l)
        self.assertIn("       19 Kb    Sun Jan 02 2000 01:07:05pm ", line)
        line = next(l for l in text.splitlines() if "20000101_1.html" in l)
        self.assertIn("   500 bytes Sat Jan 01 2000 12:00:00", line)
        shown = long_name[:16] + ".." + long_name[-17:]
        self.assertIn("> %s</A>" % shown, text)
        # The listing stands in a result page: the pages' style sheet and the way back to the main page.
        self.assertEqual(self.client.result("/logs")[0], "Last method: Day logs")
        self.assertIn('<link rel="stylesheet" href="admin.css">', text)
        self.assertIn('<a href="index.html">Main page</a>', text)
        self.assertEqual(self.client.get("/../Log/20000101_1.html").body, b"x" * 500)
        # The transfer log is shown by its real name and linked so that the link fetches it, in the form the
        # page writes and in the one a browser makes of it.
        self.assertIn(base + 'trx2000%2001_1.log"><IMG ALIGN=absbottom BORDER=0 SRC="doc.gif"> trx2000 01_1.log</A>',
                      text)
        for path in ("/../Log/trx2000%2001_1.log", "/Log/trx2000%2001_1.log"):
            fetched = self.client.get(path)
            self.assertEqual((fetched.status, fetched.body), (200, b"x" * 7), path)

    def test_commands_that_change_state_are_refused_cross_site(self):
        port = self.srv.admin_ports[1]
        for header in ("Sec-Fetch-Site: cross-site", "Origin: http://evil.example", "Referer: http://evil.example/"):
            answer = self.client.get("/stopit", headers=["Host: 127.0.0.1:%d" % port, header])
            self.assertEqual(answer.status, 403, header)
            self.assertTrue(self.srv.listening(1))
        self.assertEqual(self.client.get("/showall", headers=["Sec-Fetch-Site: cross-site"]).status, 200)
        # A Host naming another site (DNS rebinding) reaches nothing.
        self.assertEqual(self.client.get("/showall", headers=["Host: evil.example"]).status, 403)


class RemoteAdminCommands(unittest.TestCase):
    """Commands that change the server, each on its own server."""

    def start(self, extra=None, accounts=("alice", "bob", "carl"), login=True):
        srv = make_server(extra)
        self.addCleanup(srv.cleanup)
        for name in accounts:
            srv.account(name, "pw", srv.home(name), fullname=name.title())
        srv.start()
        client = AdminClient(srv)
        if login:
            self.assertEqual(client.dologin().status, 404)
        return srv, client

    def test_stop_start_and_reinitialize(self):
        srv, client = self.start({"AdminCanChange": "0"})
        self.assertEqual(client.result("/StopIt"), ("", "<b>Last method:</b> Server Stopped."))
        self.assertFalse(srv.listening(1))
        self.assertIn("Server is NOT active", client.get("/").text)
        self.assertEqual(client.result("/startit"), ("", "Last method: Server Started."))
        self.assertTrue(srv.listening(1))

        # A start that fails says so.
        client.get("/stopit")
        blocker = socket.socket()
        blocker.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        blocker.bind((HOST, srv.ports[1]))
        blocker.listen()
        try:
            self.assertEqual(client.result("/startit"), ("", "Last method: Server NOT started (see the activity log)."))
        finally:
            blocker.close()

        # Re-reading the settings takes a changed banner without a restart.
        text = srv.profiles_text().replace("[FTP_1]\r\n", "[FTP_1]\r\nBanner=Changed <banner>\r\n")
        with open(srv.profiles_file, "w", newline="") as f:
            f.write(text)
        self.assertEqual(client.result("/reinitialize"), ("", "Last method: Server Reinitialized."))
        self.assertIn('value="Changed &lt;banner&gt;"', client.get("/preferences").text)
        self.assertEqual(client.result("/restart"), ("", "Last method: Server Reinitialized."))
        self.assertIsNone(srv.proc.poll())

    def test_closeuser_and_closeall_close_real_sessions(self):
        srv, client = self.start()
        sessions = {name: srv.raw(1) for name in ("alice", "bob", "carl")}
        for name, control in sessions.items():
            final_reply(control, control.line())
            final_reply(control, control.cmd("USER " + name))
            self.assertTrue(final_reply(control, control.cmd("PASS pw")).startswith("230"))
        raw = client.get("/sendraw").body.decode().split("\r\n")[:-1]
        ids = {line.split("|")[0]: line.split("|")[3] for line in raw}
        self.assertEqual(sorted(ids), ["alice", "bob", "carl"])

        last, result = client.result("/closeuser&" + ids["bob"])
        self.assertEqual(last, 'Last method: Closed session "%s"' % ids["bob"])
        self.assertTrue(result.startswith("Active Sessions: <br><br><table"))
        self.assertNotIn(ids["bob"], result)
        self.assertIn(ids["alice"], result)
        self.assertTrue(sessions["bob"].closed())
        noop = sessions["alice"].cmd("NOOP")
        self.assertTrue(noop.startswith("200"), noop)

        last, result = client.result("/CloseUser&nobody")
        self.assertEqual(last, 'Last method: Closed session "nobody"')
        self.assertIn(ids["carl"], result)

        self.assertEqual(client.result("/closeall"), ("Last method: Closed 2 sessions.", "All sessions closed."))
        self.assertTrue(sessions["alice"].closed())
        self.assertTrue(sessions["carl"].closed())
        self.assertEqual(client.result("/closeall"), ("Last method: Closed 0 sessions.", "All sessions closed."))
        for control in sessions.values():
            control.close()

    def test_one_peer_cannot_take_every_connection(self):
        srv, client = self.start(login=False)
        port = srv.admin_ports[1]
        hogs = []
        for _ in range(64):
            hog = socket.create_connection((HOST, port), source_address=("127.0.0.9", 0), timeout=PATIENCE)
            hog.sendall(b"G")  # a request head that never ends
            hogs.append(hog)
        self.addCleanup(lambda: [hog.close() for hog in hogs])

        def closed_by_server(sock):
            sock.setblocking(False)
            try:
                return sock.recv(100) == b""
            except ConnectionResetError:
                return True
            except BlockingIOError:
                return False

        def refused_at_once(source):
            try:
                return client.send(request("/"), source=source).raw == b""
            except (BrokenPipeError, ConnectionResetError):
                return True

        # All but the peer's share of 8 are closed; the server is not waiting for them.
        closed = set()

        def the_rest_closed():
            closed.update(hog for hog in hogs if hog not in closed and closed_by_server(hog))
            return len(closed) >= len(hogs) - 8

        self.assertTrue(wait_until(the_rest_closed), "%d closed" % len(closed))
        held = [hog for hog in hogs if hog not in closed]
        # Everyone else is still served, the peer itself only as far as its share.
        self.assertTrue(client.get("/").is_login_page())
        self.assertTrue(client.get("/", source="127.0.0.10").is_login_page())
        self.assertTrue(refused_at_once("127.0.0.9"))
        # Meanwhile the share is still held: exactly 8.
        self.assertEqual([hog for hog in held if closed_by_server(hog)], [])
        self.assertEqual(len(held), 8)
        held[0].close()

        def served_again():
            try:
                return client.get("/", source="127.0.0.9").is_login_page()
            except (BrokenPipeError, ConnectionResetError):
                return False  # refused: the server has not seen the close yet

        self.assertTrue(wait_until(served_again))

    def test_closeserver_answers_and_then_ends_the_program(self):
        srv, client = self.start()
        answer = client.get("/closeserver")
        self.assertEqual(answer.status, 200)
        self.assertEqual(len(answer.body), int(answer.headers["content-length"]))
        self.assertIn("Last method: Parvex Closed.", answer.text)
        self.assertEqual(srv.wait_exit(), 0)

    def test_restart_answers_and_a_new_server_serves(self):
        srv, client = self.start({"AdminCanChange": "1"})
        old = srv.proc.pid
        answer = client.get("/restart")
        self.assertIn("Last method: Application restarted.", answer.text)
        self.assertEqual(len(answer.body), int(answer.headers["content-length"]))
        self.assertEqual(srv.wait_exit(), 0)
        self.assertIn("Closing application", srv.main_log())
        lock = os.path.join(srv.install, "DvFtpSrv.lock")
        try:
            self.assertTrue(wait_until(lambda: srv.listening(1), timeout=2 * PATIENCE))
            self.assertTrue(wait_until(lambda: AdminClient(srv).get("/").is_login_page()))
        finally:
            with open(lock) as f:
                pid = int(f.read().strip() or 0)
            if pid and pid != old:
                os.kill(pid, 15)
                wait_until(lambda: not os.path.exists("/proc/%d" % pid))

    def test_a_fresh_installation_and_missing_pages(self):
        srv, client = self.start({"AdminPort": "0"}, accounts=("alice",), login=False)
        # The service listens on a port the system chose; the links name it.
        port = int(re.search(r'Administrator Server "127.0.0.1" started on port (\d+)\.', srv.main_log()).group(1))
        srv.admin_ports[1] = port
        self.assertEqual(client.dologin().status, 404)
        result = os.path.join(srv.install, "Admin", "result.html")
        self.assertFalse(os.path.exists(result))
        logs = client.get("/logs")
        self.assertEqual(logs.status, 200)
        self.assertIn("http://127.0.0.1:%d/../Log/" % port, logs.text)
        self.assertTrue(os.path.exists(result))

        # One line of the user file that cannot be read does not hide the others.
        with open(os.path.join(srv.install, "Data", "Users.dat"), "a", newline="") as f:
            f.write("not hex at all\r\n")
        self.assertIn("[alice]", client.result("/userlist")[1])

        os.remove(os.path.join(srv.install, "Admin", "UserProperties.html"))
        last, result = client.result("/edituser&alice")
        self.assertTrue(result.startswith("<b>Internal Failure:</b><br><br>900 File &quot;"), result)
        os.remove(os.path.join(srv.install, "Admin", "pgresult.htm"))
        answer = client.get("/showall")
        self.assertEqual(answer.status, 500)
        self.assertIn("Internal Failure", answer.text)
        self.assertIn("does not exist.", answer.text)
        self.assertIsNone(srv.proc.poll())


if __name__ == "__main__":
    unittest.main()
