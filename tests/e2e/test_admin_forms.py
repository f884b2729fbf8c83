"""The forms of the remote administration pages posted to the real server DvFtpSrv: users added and
edited, the profile's preferences and the transfer statistics, each checked in the files the server
wrote and by FTP clients that use the result. The forms are filled the way a browser fills them: from
the page the server sent, with only the fields a test changes replaced.
"""

import ftplib
import html.parser
import io
import os
import re
import threading
import time
import unittest
import urllib.parse

from dvftpsrv import ParvexServer, wait_until
from test_remote_admin import ADMIN, PASSWORD, SAFETY_HEADERS, AdminClient


class PageForm(html.parser.HTMLParser):
    """The fields a browser posts from the form of a page: text, password and hidden inputs with their
    values, ticked check boxes and radio buttons, text areas (line breaks as CR LF) and the selected
    option of each selection."""

    def __init__(self, page):
        super().__init__(convert_charrefs=True)
        self.action = None
        self.fields = []
        self._textarea = None
        self._select = None
        self._option = None
        self.feed(page)
        self.close()

    def handle_starttag(self, tag, attrs):
        a = dict(attrs)
        if tag == "form":
            self.action = a.get("action")
        elif tag == "input":
            kind = a.get("type", "text")
            if kind in ("checkbox", "radio"):
                if "checked" in a:
                    self.fields.append((a["name"], a.get("value", "on")))
            elif kind not in ("submit", "button"):
                self.fields.append((a["name"], a.get("value", "")))
        elif tag == "textarea":
            self._textarea = [a["name"], ""]
        elif tag == "select":
            self._select = {"name": a["name"], "first": None, "selected": None}
        elif tag == "option" and self._select is not None:
            self._option = ["", "selected" in a]

    def handle_data(self, data):
        if self._textarea is not None:
            self._textarea[1] += data
        elif self._option is not None:
            self._option[0] += data

    def handle_endtag(self, tag):
        if tag == "textarea" and self._textarea is not None:
            text = re.sub(r"\r\n|\r|\n", "\r\n", self._textarea[1])
            self.fields.append((self._textarea[0], text))
            self._textarea = None
        elif tag == "option" and self._option is not None:
            text, selected = self._option
            if self._select["first"] is None:
                self._select["first"] = text
            if selected:
                self._select["selected"] = text
            self._option = None
        elif tag == "select" and self._select is not None:
            chosen = self._select["selected"] if self._select["selected"] is not None else self._select["first"]
            if chosen is not None:
                self.fields.append((self._select["name"], chosen))
            self._select = None

    def body(self, **changes):
        """The encoded form with some fields replaced (None drops a field, as an unticked box)."""
        fields = [(name, changes.get(name, value)) for name, value in self.fields]
        fields += [(name, value) for name, value in changes.items() if name not in dict(self.fields)]
        return urllib.parse.urlencode([(n, v) for n, v in fields if v is not None]).encode()


def result_texts(answer):
    """A result page's last-method and result texts."""
    last = re.search(r'<p class="lastmethod">(.*?)</p>', answer.text, re.S)
    result = re.search(r'<div class="result">\s*(.*?)\s*</div>', answer.text, re.S)
    return (last.group(1) if last else None, result.group(1) if result else answer.text)


class FormsTestCase(unittest.TestCase):
    """A server of its own for each test, with two profiles, logged in as the administrator."""

    extra = {"AdminCanChange": "0"}

    def setUp(self):
        keys = dict(ADMIN)
        keys.update(self.extra)
        # A second profile makes "every profile" a list of two.
        self.srv = ParvexServer(profiles={1: keys, 2: {"RemoteAdmin": "0"}})
        self.addCleanup(self.srv.cleanup)
        self.srv.admin_password(1, PASSWORD)
        self.prepare(self.srv)
        self.srv.start()
        self.client = AdminClient(self.srv)
        self.assertEqual(self.client.dologin().status, 404)

    def prepare(self, srv):
        pass

    @property
    def users_file(self):
        return os.path.join(self.srv.install, "Data", "Users.dat")

    def users_bytes(self):
        with open(self.users_file, "rb") as f:
            return f.read()

    def post(self, path, body, headers=()):
        answer = self.client.post(path, body, headers=headers)
        self.assertIn(answer.status, (200, 403, 404), answer.raw[:300])
        return answer

    def assert_hand_built(self, answer):
        self.assertEqual(answer.head_lines, ["HTTP/1.0 200 OK", "Content-Type: text/html"] + SAFETY_HEADERS +
                         ["Content-Length: %d" % len(answer.body), "Connection: close"])

    def new_user_form(self):
        return PageForm(self.client.get("/AddAUser").text)


class UserForms(FormsTestCase):

    def prepare(self, srv):
        srv.account("multi", "pw", "%%BaseDir%%/multi", permissions="0000011100", groups="staff;ops",
                    aliases=[(srv.home("music"), "music", "r--", False)], max="3", fullname="Multi Person",
                    date1="2024-03-01 10:20:30", date2="2024-12-31", field6="sixth", servers="1")
        srv.group("staff", "0000011100")
        srv.group("ops", "0000011100")
        # A group that lends its quota and welcome text; carol's own quota is 1 MB.
        with open(os.path.join(srv.install, "Data", "UserGrps.dat"), "ab") as f:
            f.write(b"team|0|1|Hello team||0000011100|2|0|0|0|0||10\r\n")
        srv.account("carol", "pw", "%%BaseDir%%/carol", groups="team", quota="1", servers="1")
        srv.account("lost", "pw", "%%BaseDir%%/lost", groups="gone", servers="1")

    def test_a_user_added_by_the_form_logs_in_over_ftp_and_a_second_add_changes_nothing(self):
        form = self.new_user_form()
        self.assertEqual(form.action, "/adduser")
        body = form.body(edtLogin="newbie", edtPassword="n3w pass", edtFullname="New <Bie>",
                         edtUserMessage="Hello newbie\r\nsecond line\r\nthird", edtCanCopy="on")
        answer = self.post("/adduser", body)
        self.assert_hand_built(answer)
        last, result = result_texts(answer)
        self.assertEqual(last, "Last method: Userbase changed")
        self.assertTrue(result.startswith("<b>Userbase changed:</b><br><br><table"), result)
        self.assertIn('<a href="EditUser&newbie">[newbie]</a>', result)
        self.assertIn("New &lt;Bie&gt;", result)
        self.assertIn("Posted data for : New <Bie> [newbie]", self.srv.main_log())

        stored = self.srv.stored_account("newbie")
        self.assertEqual(stored["servers"], "1,2")          # blank: every profile of the installation
        self.assertEqual(stored["home"], "%%BaseDir%%/%%User%%")
        self.assertEqual(stored["permissions"], "0010011111")  # the page's five rights and Copy
        self.assertEqual(stored["greeting"], "Hello newbie|second line|third")
        self.assertEqual(stored["groups"], "_manual")  # as an account without a group reads

        ftp = self.srv.ftp(1)
        self.assertIn("Hello newbie", ftp.login("newbie", "n3w pass"))
        ftp.storbinary("STOR hello.txt", io.BytesIO(b"hello"))
        ftp.quit()
        with open(os.path.join(self.srv.ftp_base, "users", "newbie", "hello.txt"), "rb") as f:
            self.assertEqual(f.read(), b"hello")

        # The same form again: the file stays as it was, and the page says why.
        before = self.users_bytes()
        for login in ("newbie", "NewBie"):
            answer = self.post("/adduser", form.body(edtLogin=login, edtPassword="other"))
            self.assert_hand_built(answer)
            last, result = result_texts(answer)
            self.assertEqual(last, "Last method: Userbase not changed")
            self.assertTrue(result.startswith('<b>Unable to fulfill command: <i>User &quot;%s&quot; already exists.'
                                              '</i></b><br><br><table' % login), result)
            self.assertNotIn("Userbase changed:", answer.text)
            self.assertEqual(self.users_bytes(), before)
        self.assertIn('Remote Admin: refused the user form: User "newbie" already exists.', self.srv.main_log())
        self.srv.ftp(1, "newbie", "n3w pass").quit()

    def test_an_edit_keeps_the_accounts_virtual_folders_groups_and_other_fields(self):
        before = self.srv.stored_account("multi")
        form = PageForm(self.client.get("/edituser&multi").text)
        self.assertEqual(form.action, "/edituser")
        self.assertEqual(dict(form.fields)["UserGroup"], "staff;ops")
        answer = self.post("/edituser", form.body(edtFullname="Renamed Person", edtPhone="555 1234",
                                                  edtCanMkd=None))
        self.assertEqual(result_texts(answer)[0], "Last method: Userbase changed")
        self.assertIn("Renamed Person", answer.text)

        after = self.srv.stored_account("multi")
        self.assertEqual(after.pop("fullname"), "Renamed Person")
        self.assertEqual(after.pop("permissions"), "0000011000")  # Make folders was unticked
        before.pop("fullname")
        before.pop("permissions")
        # Password, groups, virtual folders, dates, the sixth field and the maximum of logins survive.
        self.assertEqual(after, before)
        self.assertEqual(after["groups"], "staff;ops")
        self.assertIn("music", after["aliases"])
        self.assertEqual(after["max"], "3")
        self.assertEqual(after["date1"], "2024-03-01 10:20:30")
        self.assertEqual(after["field6"], "sixth")

        ftp = self.srv.ftp(1, "multi", "pw")  # the password left empty is kept
        self.assertIn("music", ftp.nlst())
        ftp.quit()

        # An edit of an account that is not there changes nothing.
        before_bytes = self.users_bytes()
        answer = self.post("/edituser", form.body(edtLogin="ghost"))
        self.assertIn("Unable to fulfill command: <i>User &quot;ghost&quot; was not found</i>", answer.text)
        self.assertEqual(self.users_bytes(), before_bytes)

    def test_the_edit_page_says_what_applies_at_login(self):
        page = self.client.get("/edituser&carol").text
        self.assertIn("At login its group &quot;team&quot; sets: quota 2 MB (this account&#39;s own: 1 MB); the "
                      "welcome message &quot;Hello team&quot; in place of the profile&#39;s (this account has none of "
                      "its own).", page)
        self.assertEqual(dict(PageForm(page).fields)["edtQuota"], "1")  # the account's own, as stored
        self.assertIn("No group named &quot;gone&quot; exists: it gives the account nothing.",
                      self.client.get("/edituser&lost").text)

    def test_a_field_with_a_bar_is_refused_and_the_file_stays_unchanged(self):
        form = PageForm(self.client.get("/edituser&multi").text)
        before = self.users_bytes()
        cases = [
            ("/edituser", form.body(edtFullname="Multi|Person"), "&quot;Full name&quot; may not contain &quot;|&quot;."),
            ("/edituser", form.body(edtAddress="1 Main|St"), "&quot;Address&quot; may not contain &quot;|&quot;."),
            ("/edituser", form.body(edtAcceptIPs="1,two"),
             "The profile list &quot;1,two&quot; must hold profile numbers joined by &quot;,&quot;."),
            ("/adduser", self.new_user_form().body(edtLogin="bad|name"),
             "&quot;Login name&quot; may not contain &quot;|&quot;."),
            ("/adduser", self.new_user_form().body(edtLogin="<script>"),
             "The login name may not contain &quot;&lt;&quot;."),
            ("/adduser", self.new_user_form().body(edtLogin=""), "The login name may not be empty."),
        ]
        for path, body, reason in cases:
            answer = self.post(path, body)
            self.assertEqual(result_texts(answer)[0], "Last method: Userbase not changed", reason)
            self.assertIn("<b>Unable to fulfill command: <i>%s</i></b>" % reason, answer.text)
            self.assertNotIn("<script>", answer.text)
            self.assertEqual(self.users_bytes(), before, reason)

    def test_a_home_outside_the_base_folder_is_not_given_without_the_right_to_change(self):
        base = os.path.join(self.srv.ftp_base, "users")
        form = self.new_user_form()
        cases = [
            ("outsider", "/etc", "%%BaseDir%%/%%User%%"),
            ("climber", "%%BaseDir%%/../../etc", "%%BaseDir%%/%%User%%"),
            ("lookalike", os.path.join(self.srv.ftp_base, "elsewhere", base.lstrip("/")), "%%BaseDir%%/%%User%%"),
            ("teamer", os.path.join(base, "team"), os.path.join(base, "team")),
            ("based", "%%basedir%%/shared/%%user%%", "%%basedir%%/shared/%%user%%"),
        ]
        for login, posted, stored in cases:
            answer = self.post("/adduser", form.body(edtLogin=login, edtPassword="pw", edtHome=posted))
            self.assertEqual(result_texts(answer)[0], "Last method: Userbase changed", login)
            self.assertEqual(self.srv.stored_account(login)["home"], stored, login)

        # The outsider's sessions live in its folder under the base.
        os.makedirs(os.path.join(base, "outsider"), exist_ok=True)
        ftp = self.srv.ftp(1, "outsider", "pw")
        self.assertNotIn("passwd", ftp.nlst())
        ftp.storbinary("STOR inside.txt", io.BytesIO(b"in"))
        ftp.quit()
        self.assertTrue(os.path.isfile(os.path.join(base, "outsider", "inside.txt")))

        # An edit that posts an account's home back keeps it, even one outside the base.
        self.srv.account("legacy", "pw", self.srv.home("legacy-home"))
        legacy = PageForm(self.client.get("/edituser&legacy").text)
        self.post("/edituser", legacy.body(edtFullname="Legacy"))
        self.assertEqual(self.srv.stored_account("legacy")["home"], self.srv.home("legacy-home"))
        self.post("/edituser", legacy.body(edtHome=self.srv.home("other-home")))
        self.assertEqual(self.srv.stored_account("legacy")["home"], "%%BaseDir%%/%%User%%")


class UserFormsWithTheRightToChange(FormsTestCase):
    extra = {"AdminCanChange": "1"}

    def test_any_home_is_stored_as_posted(self):
        elsewhere = self.srv.home("elsewhere")
        self.post("/adduser", self.new_user_form().body(edtLogin="free", edtPassword="pw", edtHome=elsewhere))
        self.assertEqual(self.srv.stored_account("free")["home"], elsewhere)
        ftp = self.srv.ftp(1, "free", "pw")
        ftp.mkd("made")
        ftp.quit()
        self.assertTrue(os.path.isdir(os.path.join(elsewhere, "made")))


class PreferencesForm(FormsTestCase):

    def prepare(self, srv):
        srv.account("alice", "pw", srv.home("alice"))

    def profile_keys(self):
        section = self.srv.profiles_text().split("[FTP_1]\r\n", 1)[1].split("\r\n[", 1)[0]
        return dict(line.split("=", 1) for line in section.split("\r\n") if "=" in line)

    def test_preferences_are_stored_with_fallbacks_and_read_again(self):
        form = PageForm(self.client.get("/preferences").text)
        self.assertEqual(form.action, "/preferences")
        self.assertEqual(dict(form.fields)["edtAdminPass"], "")
        stored_password = self.profile_keys()["AdminPassword"]
        answer = self.post("/preferences", form.body(edtBanner="New\r\nbanner", edtPort="twenty-one",
                                                     edtTimeout="-5", edtMaxUsers="x", edtBanHours="",
                                                     edtUserMessage="Fresh welcome\r\nfor %%name%%",
                                                     edtServerName="Renamed <Site>", edtKickActive=None))
        self.assert_hand_built(answer)
        self.assertIn("<h2>Remote administration</h2>", answer.text)
        # The answer shows what was saved, as the profile holds it now, and never a password.
        last, result = result_texts(answer)
        self.assertEqual(last, "Last method: Preferences changed")
        self.assertTrue(result.startswith("<b>Preferences changed:</b><br><br><table"), result)
        saved = dict(re.findall(r"<tr><td>(.*?)</td><td>(.*?)</td></tr>", result))
        self.assertEqual(saved["Banner"], "Newbanner")
        self.assertEqual(saved["FTP port"], "21")
        self.assertEqual(saved["Idle time-out (seconds)"], "900")
        self.assertEqual(saved["Server name"], "Renamed &lt;Site&gt;")
        self.assertEqual(saved["User welcome"], "Fresh welcome<br>for %%name%%")
        self.assertEqual(saved["Kick clients"], "no")
        self.assertEqual(saved["Administrator password"], "unchanged")
        self.assertIn("takes effect when the FTP service is started again", result)
        self.assertIn("Admin Posted Options Changes at: ", self.srv.main_log())

        keys = self.profile_keys()
        self.assertEqual(keys["Banner"], "Newbanner")     # one line of the profiles file
        self.assertEqual(keys["Port"], "21")              # not a number: the form's fallback
        # Fallbacks equal to what the profile held change nothing, and are not written.
        self.assertNotIn("IdleTimeout", keys)
        self.assertNotIn("MaxConnections", keys)
        self.assertEqual(keys["BanHours"], "24")
        self.assertEqual(keys["KickingOn"], "0")
        self.assertEqual(keys["MsgAuth"], "Fresh welcome|for %%name%%")
        self.assertEqual(keys["AdminPort"], str(self.srv.admin_ports[1]))
        self.assertEqual(keys["AdminPassword"], stored_password)  # left empty: kept
        self.assertEqual(self.client.dologin().status, 404)
        self.assertFalse(self.client.get("/showall").is_login_page())

        # Read again at once: the pages and new logins see the options; the running
        # listener stays on its port until the service is started again.
        page = self.client.get("/preferences").text
        self.assertIn('value="Newbanner"', page)
        self.assertIn('name="edtPort" value="21"', page)
        self.assertIn('value="Renamed &lt;Site&gt;"', page)
        ftp = self.srv.ftp(1)
        self.assertIn("Fresh welcome", ftp.login("alice", "pw"))
        ftp.quit()

    def test_a_group_written_after_the_start_lends_its_rights_at_the_next_login(self):
        # The server reads the group file again when it has changed: neither the preferences form nor a
        # re-initialisation is needed for it.
        self.srv.account("grouped", "pw", self.srv.home("grouped"), permissions="0000010000", groups="late")
        ftp = self.srv.ftp(1, "grouped", "pw")
        with self.assertRaises(ftplib.error_perm):
            ftp.mkd("refused")
        ftp.quit()
        self.srv.group("late", "0000011100")
        form = PageForm(self.client.get("/preferences").text)
        self.post("/preferences", form.body(edtBanner="Other"))
        ftp = self.srv.ftp(1, "grouped", "pw")
        ftp.mkd("made")
        ftp.quit()
        self.assertEqual(result_texts(self.client.get("/reinitialize"))[1], "Last method: Server Reinitialized.")
        ftp = self.srv.ftp(1, "grouped", "pw")
        ftp.mkd("again")
        ftp.quit()

    def test_a_new_password_and_an_empty_login_name(self):
        form = PageForm(self.client.get("/preferences").text)
        answer = self.post("/preferences", form.body(edtAdminPass="n3w s3cret"))
        self.assertIn("<tr><td>Administrator password</td><td>changed</td></tr>", answer.text)
        self.assertNotIn("n3w s3cret", answer.text)
        self.assertEqual(self.client.dologin(password=PASSWORD).status, 404)
        self.assertTrue(self.client.get("/showall", source="127.0.0.2").is_login_page())
        # The new password logs in; the old one no longer does.
        self.assertEqual(self.client.dologin(password="n3w s3cret", source="127.0.0.2").status, 404)
        self.assertFalse(self.client.get("/showall", source="127.0.0.2").is_login_page())
        self.assertEqual(self.client.dologin(password=PASSWORD).status, 404)
        self.assertTrue(self.client.get("/showall").is_login_page())
        self.assertEqual(self.client.dologin(password="n3w s3cret").status, 404)

        before = self.srv.profiles_text()
        answer = self.post("/preferences", form.body(edtAdminLogin="", edtBanner="Changed"))
        self.assertEqual(result_texts(answer), ("Last method: Preferences not changed",
                                                "<b>Unable to fulfill command: <i>The administrator login may not "
                                                "be empty.</i></b>"))
        self.assertEqual(self.srv.profiles_text(), before)


class PreferencesFormBesideTheAccountTool(FormsTestCase):
    """The form and another program change the same profile at once: each writes only what it changed."""

    POSTS = 40
    PASSWORDS = 40

    def banner(self):
        section = self.srv.profiles_text().split("[FTP_1]\r\n", 1)[1].split("\r\n[", 1)[0]
        return dict(line.split("=", 1) for line in section.split("\r\n") if "=" in line).get("Banner")

    def test_the_last_value_of_each_key_stays(self):
        form = PageForm(self.client.get("/preferences").text)
        went_back = []

        def posts():
            for n in range(self.POSTS):
                answer = self.client.post("/preferences", form.body(edtBanner="Banner %d" % n))
                if result_texts(answer)[0] != "Last method: Preferences changed":
                    went_back.append("post %d: %s" % (n, result_texts(answer)))
                elif self.banner() != "Banner %d" % n:
                    went_back.append("post %d: the banner is %r" % (n, self.banner()))

        poster = threading.Thread(target=posts)
        poster.start()
        try:
            for n in range(self.PASSWORDS):
                self.srv.admin_password(1, "password %d" % n)
                stored = self.srv.stored_admin_password(1)
                if stored != "password %d" % n:
                    went_back.append("password %d: %r" % (n, stored))
        finally:
            poster.join()
        self.assertEqual(went_back, [])
        self.assertEqual(self.banner(), "Banner %d" % (self.POSTS - 1))
        self.assertEqual(self.srv.stored_admin_password(1), "password %d" % (self.PASSWORDS - 1))


class StatisticsForm(FormsTestCase):

    def write_log(self, month, lines):
        path = os.path.join(self.srv.install, "Log", "trx%s_1.log" % month)
        with open(path, "w", newline="") as f:
            f.write("".join(line + "\r\n" for line in lines))

    def query(self, start, end, **changes):
        form = PageForm(self.client.get("/statistics").text)
        self.assertEqual(form.action, "/statistics")
        (sy, sm, sd), (ey, em, ed) = start, end
        values = dict(StartYear=sy, StartMonth=sm, StartDay=sd, EndYear=ey, EndMonth=em, EndDay=ed)
        values.update(changes)
        return self.post("/statistics", form.body(**{k: str(v) if v is not None else None for k, v in values.items()}))

    def test_a_range_across_two_months_and_a_month_without_a_log(self):
        self.write_log("2024 03", [
            "2024-03-10 08:00:00 | Download | early | 10.0.0.1 | /srv/ftp/before.bin | 1",
            "2024-03-20 10:15:00 | Download | anna | 10.0.0.7 | /srv/ftp/pub/<b>report</b>.pdf | 5368709120",
        ])
        self.write_log("2024 04", [
            "2024-04-02 09:05:00 | Upload | bob | 10.0.0.8 | /srv/ftp/in/photo.jpg | 500",
            "2024-04-20 09:05:00 | Upload | late | 10.0.0.8 | /srv/ftp/in/after.jpg | 7",
        ])
        answer = self.query((2024, 3, 15), (2024, 4, 10), cbxFile="on")
        self.assert_hand_built(answer)
        report = result_texts(answer)[1]
        self.assertTrue(report.startswith("<p>\r\n"), report[:40])
        self.assertTrue(report.endswith("</p>"), report[-40:])
        self.assertIn("Plain log", report)
        self.assertIn("Log by user", report)
        self.assertIn("Log by filename", report)
        self.assertIn("Total Downloads: 1 files, 5368709120 bytes", report)
        self.assertIn("Total Uploads: &nbsp; 1 files, 500 bytes", report)
        self.assertIn("/srv/ftp/pub/&lt;b&gt;report&lt;/b&gt;.pdf", report)
        self.assertNotIn("<b>report</b>", report)
        for outside in ("before.bin", "after.jpg", "early", "late"):
            self.assertNotIn(outside, report)
        self.assertIn("Administrator Retrieved Statistics at: ", self.srv.main_log())

        # Totals only, in any letter case, and a user filter.
        totals = result_texts(self.query((2024, 3, 1), (2024, 4, 30), ReportType="TOTALS", edtUser="bob"))[1]
        self.assertIn("Log by user", totals)
        self.assertNotIn("Plain log", totals)
        self.assertIn("Total Uploads: &nbsp; 1 files, 500 bytes", totals)
        self.assertIn("Total Downloads: 0 files, 0 bytes", totals)

        # A month without a log gives an empty report, also inside a range.
        empty = self.query((2024, 5, 1), (2024, 5, 31))
        self.assertEqual(empty.status, 200)
        self.assertIn("Total Downloads: 0 files, 0 bytes", empty.text)
        self.assertNotIn("Unable to fulfill command", empty.text)
        february = result_texts(self.query((2024, 2, 1), (2024, 3, 31)))[1]
        self.assertIn("Total Downloads: 2 files, 5368709121 bytes", february)

    def test_the_report_shows_the_paths_the_sessions_saw(self):
        shared = self.srv.home("shared")
        self.srv.account("carol", "pw", self.srv.home("carol"), permissions="0000011110",
                         aliases=[(shared, "drop", "rwd", False)])
        ftp = self.srv.ftp(1, "carol", "pw")
        ftp.mkd("sub")
        ftp.storbinary("STOR sub/up.txt", io.BytesIO(b"up"))
        ftp.storbinary("STOR /drop/box.bin", io.BytesIO(b"box"))
        ftp.quit()
        today = time.localtime()
        month = "%04d %02d" % (today.tm_year, today.tm_mon)
        log = os.path.join(self.srv.install, "Log", "trx%s_1.log" % month)

        def logged():
            try:
                with open(log, encoding="utf-8") as f:
                    return f.read()
            except FileNotFoundError:
                return ""

        self.assertTrue(wait_until(lambda: logged().count(" | carol | ") == 2), logged())
        with open(log, "a", newline="") as f:  # an account that is gone since
            f.write("%s | Download | gone | 10.0.0.9 | /srv/old/gone.txt | 1\r\n" % time.strftime("%Y-%m-%d %H:%M:%S"))
        day = (today.tm_year, today.tm_mon, today.tm_mday)
        report = result_texts(self.query(day, day, cbxFile="on"))[1]
        self.assertIn("<td>/sub/up.txt Bytes</td>", report)
        self.assertIn("<td>/drop/box.bin Bytes</td>", report)
        self.assertIn("<td>/srv/old/gone.txt Bytes</td>", report)
        self.assertNotIn(self.srv.ftp_base, report)
        # The log itself keeps the files' real paths.
        self.assertIn(os.path.join(shared, "box.bin"), logged())

    def test_a_date_that_is_no_date_answers_not_found_with_the_reason(self):
        answer = self.query((2024, 3, "x"), (2024, 4, 10))
        self.assertEqual(answer.status, 404)
        self.assertIn("<b>Unable to fulfill command: <i>&quot;StartDay&quot; is not a number.</i></b>", answer.text)
        answer = self.query((2024, 2, 30), (2024, 4, 10))
        self.assertEqual(answer.status, 404)
        self.assertIn("The start date 2024-2-30 does not exist.", answer.text)


class CrossSitePosts(FormsTestCase):

    def prepare(self, srv):
        srv.account("alice", "pw", srv.home("alice"))

    def test_forms_marked_cross_site_change_nothing(self):
        port = self.srv.admin_ports[1]
        host = "Host: 127.0.0.1:%d" % port
        users = self.users_bytes()
        profiles = self.srv.profiles_text()
        user_form = self.new_user_form().body(edtLogin="mallory", edtPassword="pw")
        preferences = PageForm(self.client.get("/preferences").text).body(edtBanner="Owned")
        for header in ("Sec-Fetch-Site: cross-site", "Origin: http://evil.example", "Referer: http://evil.example/x"):
            for path, body in (("/adduser", user_form), ("/preferences", preferences),
                               ("/edituser", user_form), ("/statistics", b"StartDay=1")):
                answer = self.post(path, body, headers=[host, header])
                self.assertEqual(answer.status, 403, (path, header))
        self.assertEqual(self.users_bytes(), users)
        self.assertEqual(self.srv.profiles_text(), profiles)
        self.assertIn("Remote Admin: refused the cross-site form /adduser", self.srv.main_log())

        # The login form too: a page of another site cannot make its visitor the administrator.
        answer = self.client.post("/login", b"edtLogin=admin&edtPassword=" + PASSWORD.encode(),
                                  headers=[host, "Origin: http://evil.example"], source="127.0.0.2")
        self.assertEqual(answer.status, 403)
        self.assertTrue(self.client.get("/showall", source="127.0.0.2").is_login_page())
        # The page's own form, from the same origin, works.
        same = self.client.post("/adduser", user_form, headers=[host, "Origin: http://127.0.0.1:%d" % port,
                                                                "Sec-Fetch-Site: same-origin"])
        self.assertEqual(result_texts(same)[0], "Last method: Userbase changed")


if __name__ == "__main__":
    unittest.main()
