"""A group-controlled group's limits as a real client meets them: the built-in group _Anonymous, which lends its
settings and has no speed limit, leaves a member's own speed limit in force. The upload's duration is what the server
itself recorded for it (the times of its 150 and 226 replies in the session's log, and the upload rate it shows, as
the message channel gives them), not a clock of the test."""

import ftplib
import io
import os
import re
import unittest
from datetime import datetime

from dvftpsrv import ParvexServer, wait_until
from test_remote_admin import ADMIN, PASSWORD, AdminClient, session_ids

LIMIT = 50000   # bytes per second
SIZE = 300000   # six seconds at the limit


UNITS = {"B/sec": 1, "KB/sec": 1024, "MB/sec": 1024 ** 2, "GB/sec": 1024 ** 3}


def upload_rate(info):
    """The upload rate the server recorded, in bytes per second."""
    found = re.search(r"Upload rate: ([\d.]+) (\S+)", info)
    return float(found.group(1)) * UNITS[found.group(2)] if found else None


def reply_time(info, code):
    """When the session's log shows the server's reply with this code."""
    found = re.search(r">  \[([\d-]+ [\d:]+)\]  %s " % code, info)
    return datetime.strptime(found.group(1), "%Y-%m-%d %H:%M:%S") if found else None


class GroupLimitsTest(unittest.TestCase):
    def test_a_group_without_a_speed_limit_leaves_the_accounts_own(self):
        srv = ParvexServer(profiles={1: ADMIN})
        self.addCleanup(srv.cleanup)
        srv.admin_password(1, PASSWORD)
        srv.account("slow", "pw", srv.home("slow"), permissions="0000011100", groups="_Anonymous", speed=LIMIT)
        srv.start()
        admin = AdminClient(srv)
        admin.dologin()

        ftp = srv.ftp(1, "slow", "pw")
        self.addCleanup(ftp.close)
        self.assertTrue(ftp.storbinary("STOR big.bin", io.BytesIO(os.urandom(SIZE))).startswith("226"))
        [session] = session_ids(admin)
        info = srv.channel("9999|1|" + session).replace("\xfa", "\n")
        self.assertIn("(292.97 KB)", info)
        began, ended = reply_time(info, 150), reply_time(info, 226)
        self.assertTrue(began and ended, info)
        # The throttle lets a first burst through (up to two seconds' worth): at the limit the upload takes at
        # least four seconds, which whole-second times show as three at least. Unlimited, it takes a moment.
        seconds = (ended - began).total_seconds()
        self.assertLessEqual(SIZE / max(seconds, 0.5), 2 * LIMIT, info)
        # The rate it records spans the whole upload, the throttle's last pause included.
        rate = upload_rate(info)
        self.assertIsNotNone(rate, info)
        self.assertLessEqual(rate, 2 * LIMIT, info)

    def test_a_group_file_changed_on_disk_governs_the_next_login(self):
        srv = ParvexServer(profiles={1: ADMIN})
        self.addCleanup(srv.cleanup)
        srv.admin_password(1, PASSWORD)
        # The account may only read; its group-controlled group lends it the rest.
        srv.account("mia", "pw", srv.home("mia"), permissions="0000010000", groups="Makers")
        groups = os.path.join(srv.install, "Data", "UserGrps.dat")

        def makers(permissions, speed):
            # Written over the file in place, as an editor on the machine does.
            with open(groups, "wb") as f:
                f.write(b"_Anonymous|1|1|||0000010000|0|0|1|0|0||10\r\n"
                        b"Makers|0|1|||%s|0|%d|1|0|0||10\r\n" % (permissions.encode(), speed))

        makers("0000011100", 0)
        srv.start()
        admin = AdminClient(srv)
        admin.dologin()
        before = srv.ftp(1, "mia", "pw")
        self.addCleanup(before.close)
        self.assertTrue(before.sendcmd("MKD made").startswith("257"))
        before.quit()
        self.assertTrue(wait_until(lambda: session_ids(admin) == []))

        # The group loses the right to make folders and gets a speed limit.
        makers("0000011000", LIMIT)
        ftp = srv.ftp(1, "mia", "pw")
        self.addCleanup(ftp.close)
        with self.assertRaises(ftplib.error_perm) as refused:
            ftp.sendcmd("MKD again")
        self.assertTrue(str(refused.exception).startswith("550"), refused.exception)
        self.assertFalse(os.path.exists(os.path.join(srv.home("mia"), "again")))
        self.assertTrue(ftp.storbinary("STOR big.bin", io.BytesIO(os.urandom(SIZE))).startswith("226"))
        [session] = session_ids(admin)
        info = srv.channel("9999|1|" + session).replace("\xfa", "\n")
        rate = upload_rate(info)
        self.assertIsNotNone(rate, info)
        self.assertLessEqual(rate, 2 * LIMIT, info)


if __name__ == "__main__":
    unittest.main()
