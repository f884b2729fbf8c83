"""The shipped administration pages in a real browser engine (Qt WebEngine,
offscreen, a window of 1280 by 800 pixels): the login form logs in, every page
loads with its style sheet and pictures and fits the window's width (also the
transfer report of long paths), the session list shows an open FTP session,
the day-log listing links back to the main page, the icon the browser asks
for is served, no page shows in a frame, and logging out ends the session.
"""

import io
import os
import re
import subprocess
import tempfile
import shutil
import time
import unittest

from dvftpsrv import HOST, ParvexServer
from harness import program_path
from test_remote_admin import AdminClient

PASSWORD = "browser-pw"


class AdminPagesInABrowser(unittest.TestCase):
    def setUp(self):
        self.srv = ParvexServer(profiles={1: {"AdminLogin": "admin", "AdminAddr": HOST, "RemoteAdmin": "1",
                                              "ServerName": "Browser Check"}})
        self.addCleanup(self.srv.cleanup)
        self.srv.admin_password(1, PASSWORD)
        self.srv.account("alice", "pw", self.srv.home("alice"), fullname="Alice Browser")
        self.srv.start()
        self.shots = tempfile.mkdtemp(prefix="parvex-shots-")
        self.addCleanup(shutil.rmtree, self.shots, True)

    def test_login_form_pages_and_the_session_list(self):
        ftp = self.srv.ftp(1, "alice", "pw")
        self.addCleanup(ftp.close)
        # A transfer of a file with a long path, which the transfer report must wrap (a command line holds at
        # most 127 bytes: the path is made one folder at a time).
        folders = ["folder-%d-whose-name-goes-on-and-on-without-any-blank-in-it-at-all-" % n + "x" * 30
                   for n in range(3)]
        for folder in folders:
            ftp.mkd(folder)
            ftp.cwd(folder)
        ftp.storbinary("STOR " + "a-file-name-that-is-just-as-long-and-has-no-blank-either-" + "y" * 40 + ".bin",
                       io.BytesIO(b"x"))
        folder = "/".join(folders)
        session = re.search(r"\|([0-9.]+)\r\n", self.sendraw()).group(1)
        pages = ["/ShowAll=Alice Browser", "/ConnInfo&%s=alice" % session, "/UserList=Defined users",
                 "/EditUser&alice=Save the user", "/AddAUser=Add the user", "/Preferences=Save the preferences",
                 "/Statistics=Show the report", "submit:/Statistics=/%s/" % folder,
                 "/Activity=Activity last 2 hours", "/logs=Directory listing of",
                 # The month's transfer log as the listing links it (a blank in its name).
                 "/../Log/trx%s_1.log=| Upload | alice |" % time.strftime("%Y%%20%m"), "/favicon.ico=image:",
                 "/pgmain.htm=Stop server", "/pghead.htm=Main page",
                 # Framed, even by the service's own page, no page shows; the browser keeps showing its pages.
                 "frame:/ShowAll=Active Sessions", "/ShowAll=Alice Browser",
                 # Logging out ends the browser's session: the same browser gets the login form.
                 "/logout=Log in", "/ShowAll=Log in"]
        env = dict(self.srv.env)
        keep = os.environ.get("PARVEX_BROWSER_SHOTS")  # a folder to keep the pictures in, for a look
        run = subprocess.run([program_path("PARVEX_ADMIN_BROWSER"), "http://%s:%d" % (HOST, self.srv.admin_ports[1]),
                              "admin", PASSWORD, keep or self.shots] + pages,
                             env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, timeout=180)
        self.assertEqual(run.returncode, 0, run.stdout + run.stderr[-4000:])
        self.assertIn("ok /: login form", run.stdout)
        self.assertIn("ok login answer: styled pictures", run.stdout)
        for page in pages:
            path, expected = page.split("=", 1)
            shown = ("picture " if expected == "image:" else "refused in a frame" if path.startswith("frame:")
                     else "styled pictures fits")
            self.assertIn("ok %s: %s" % (path, shown), run.stdout)
        # The report of the long path, the day-log listing with its way back, and the icon as a file.
        self.assertRegex(run.stdout, r"ok submit:/Statistics: styled pictures fits .* width (\d+)/\1 ")
        self.assertRegex(run.stdout, r"ok /logs: styled pictures fits .* main-page-link ")
        with open(os.path.join(self.srv.install, "Admin", "favicon.ico"), "rb") as f:
            icon = f.read()
        admin = AdminClient(self.srv)
        self.assertEqual(admin.dologin(password=PASSWORD).status, 404)
        answer = admin.get("/favicon.ico")
        self.assertEqual(answer.status_line, "HTTP/1.0 200 OK")
        self.assertEqual(answer.headers["content-type"], "image/x-icon")
        self.assertEqual(answer.body, icon)
        self.assertIn("Administrator logged in at: ", self.srv.main_log())
        # The browser fetched the pages' style sheet and picture as the administrator.
        day_log = self.srv.log_file(next(n for n in os.listdir(os.path.join(self.srv.install, "Log"))
                                         if n.endswith("_1.html")))
        self.assertIn("Remote Admin: admin.css", day_log)
        self.assertIn("Remote Admin: parvex.png", day_log)
        shots = [n for n in os.listdir(keep or self.shots) if n.endswith(".png")]
        self.assertGreaterEqual(len(shots), len(pages) + 1)

    def sendraw(self):
        """The session text, asked from another address than the browser's, which thus starts logged out."""
        admin = AdminClient(self.srv)
        admin.dologin(password=PASSWORD, source="127.0.0.2")
        return admin.get("/sendraw", source="127.0.0.2").body.decode()


if __name__ == "__main__":
    unittest.main()
