"""Transfers under the session policy: quota, files in use, speed limits, the
transfer log and the statistics files, against the real server program."""

import ftplib
import io
import os
import re
import select
import shutil
import socket
import struct
import tempfile
import time
import unittest
from datetime import datetime

from dvftpsrv import free_port, wait_until
from harness import PATIENCE
from session_policy_support import MEGABYTE, REMOTE, PolicyTestCase, passive_address, passive_data, read, reply, write

IN_USE = "550 Permission denied: File in use."


def receive_rest(data):
    received = b""
    data.settimeout(PATIENCE)
    while chunk := data.recv(65536):
        received += chunk
    data.close()
    return received


class QuotaTest(PolicyTestCase):
    """Quotas are counted in bytes, before an upload and while its data arrives."""

    OVER = "552 Maximum quota of 1 MB exceeded"
    HUGE = 50 * MEGABYTE

    def upload(self, c, command, name, size, rest=None):
        """An upload of Size bytes on a raw session: its refusal, or its closing reply. The server may end the
        data connection before everything is sent."""
        if rest is not None:
            self.assertTrue(c.cmd("REST %d" % rest).startswith("350 "))
        data = passive_data(c, REMOTE)
        answer = c.cmd("%s %s" % (command, name))
        if not answer.startswith("150 "):
            data.close()
            return answer
        try:
            piece = b"q" * 65536
            for _ in range(size // len(piece)):
                data.sendall(piece)
            data.sendall(b"q" * (size % len(piece)))
        except OSError:
            pass  # the server cut the upload
        data.close()
        return c.line()

    def test_uploads_are_cut_at_the_quota(self):
        srv = self.server()
        for user in ("carol", "dave", "erin", "frank"):
            srv.account(user, "pw", srv.home(user), permissions="0000011111", quota=1, multi="1", max="0")
        write(os.path.join(srv.home("dave"), "half.bin"), b"h" * (MEGABYTE // 2))
        write(os.path.join(srv.home("erin"), "half.bin"), b"h" * (MEGABYTE // 2))
        # 1.5 MB in use of 1: the start check counts bytes, not whole megabytes.
        write(os.path.join(srv.home("frank"), "big.bin"), b"b" * (MEGABYTE + MEGABYTE // 2))
        srv.start()
        size = lambda user, name: os.path.getsize(os.path.join(srv.home(user), name))
        # (user, command, name, restart offset)
        for user, command, name, rest in [("carol", "STOR", "new.bin", None), ("dave", "APPE", "half.bin", None),
                                          ("erin", "STOR", "half.bin", MEGABYTE // 2)]:
            with self.subTest(user=user, command=command):
                c = self.session(srv, user, "pw")
                self.assertEqual(self.upload(c, command, name, self.HUGE, rest), self.OVER)
                kept = size(user, name)
                self.assertLessEqual(kept, MEGABYTE)
                self.assertGreater(kept, MEGABYTE // 2)
                # What was kept counts: exactly what is left still fits (nothing is left where the data came in
                # pieces that added up to the quota, as a busy machine's full socket buffers make them)...
                if kept < MEGABYTE:
                    self.assertEqual(self.upload(c, "STOR", "rest.bin", MEGABYTE - kept), "226 File received ok")
                    self.assertEqual(size(user, "rest.bin"), MEGABYTE - kept)
                    # ...and not one byte more, in this session or a new one.
                    self.assertEqual(self.upload(c, "APPE", "rest.bin", 1), "552 Cannot APPE.")
                self.assertEqual(self.upload(self.session(srv, user, "pw"), "STOR", "more.bin", 1), self.OVER)
                self.assertFalse(os.path.exists(os.path.join(srv.home(user), "more.bin")))
        c = self.session(srv, "frank", "pw")
        self.assertEqual(self.upload(c, "STOR", "new.txt", 10), self.OVER)
        # Replacing a file counts without the old one.
        self.assertEqual(self.upload(c, "STOR", "big.bin", 1000), "226 File received ok")
        self.assertEqual(self.upload(c, "STOR", "new.txt", MEGABYTE - 1000), "226 File received ok")
        self.assertEqual(self.upload(c, "STOR", "one.txt", 1), self.OVER)

    def test_parallel_uploads_of_one_account_share_its_quota(self):
        srv = self.server()
        home = srv.home("gina")
        srv.account("gina", "pw", home, permissions="0000011111", quota=1, multi="1", max="0")
        srv.start()
        sessions = [self.session(srv, "gina", "pw") for _ in range(6)]
        uploads = []
        for n, c in enumerate(sessions):
            data = passive_data(c, REMOTE)
            self.assertEqual(c.cmd("STOR part%d.bin" % n), "150 Opening data connection for part%d.bin." % n)
            uploads.append(data)
        # Six uploads of 300 KB each, every one under the quota, all under way at once.
        cut = set()
        for _ in range(6):
            for n, data in enumerate(uploads):
                if n in cut:
                    continue
                try:
                    data.sendall(b"p" * 50000)
                except OSError:
                    cut.add(n)
        for data in uploads:
            data.close()
        # Which uploads end whole depends on how the server's reads of the six interleave (on a busy machine
        # every one may still be under way when the quota is reached); none ends any other way.
        replies = [c.line() for c in sessions]
        self.assertIn(self.OVER, replies)
        self.assertLessEqual(set(replies), {"226 File received ok", self.OVER}, replies)
        total = sum(os.path.getsize(os.path.join(home, name)) for name in os.listdir(home))
        self.assertLessEqual(total, MEGABYTE)
        # The count they share is exact: one more session fits what is left, and not a byte more.
        c = self.session(srv, "gina", "pw")
        self.assertEqual(self.upload(c, "STOR", "last.bin", MEGABYTE - total), "226 File received ok")
        self.assertEqual(self.upload(sessions[0], "STOR", "over.bin", 1), self.OVER)

    def test_files_deleted_behind_open_sessions_are_counted_again_at_the_next_login(self):
        srv = self.server()
        home = srv.home("hana")
        write(os.path.join(home, "full.bin"), b"f" * MEGABYTE)
        srv.account("hana", "pw", home, permissions="0000011111", quota=1, multi="1", max="0")
        # Another account reaches the same folder through a virtual folder, and has no quota.
        srv.account("ivan", "pw", srv.home("ivan"), permissions="0000011111", aliases=[(home, "hana", "rwd", False)])
        srv.start()
        kept_open = self.session(srv, "hana", "pw")
        self.assertEqual(self.upload(kept_open, "STOR", "one.bin", 1), self.OVER)
        self.client(srv, "ivan", "pw").delete("/hana/full.bin")
        # The next login counts what is there, for every open session of the folder, and exactly.
        c = self.session(srv, "hana", "pw")
        self.assertEqual(self.upload(c, "STOR", "half.bin", MEGABYTE // 2), "226 File received ok")
        self.assertEqual(self.upload(kept_open, "STOR", "rest.bin", MEGABYTE // 2), "226 File received ok")
        self.assertEqual(self.upload(c, "STOR", "one.bin", 1), self.OVER)
        self.assertEqual(self.upload(kept_open, "STOR", "one.bin", 1), self.OVER)
        self.assertEqual(sorted(os.listdir(home)), ["half.bin", "rest.bin"])


class RestartOffsetTest(PolicyTestCase):
    BEYOND = "501 Restart offset beyond the end of the file."

    def test_an_upload_never_restarts_beyond_the_end_of_its_file(self):
        srv = self.server()
        home = srv.home("rita")
        write(os.path.join(home, "five.txt"), b"12345")
        srv.account("rita", "pw", home, permissions="0000011111", quota=1, multi="1")
        srv.start()
        ftp = self.client(srv, "rita", "pw")
        self.assertEqual(ftp.storbinary("STOR half.bin", io.BytesIO(b"x" * (MEGABYTE // 2))), "226 File received ok")
        for offset, name in ((9223372036854775806, "new.bin"), (6, "five.txt"), (1, "missing.bin")):
            with self.subTest(offset=offset, name=name), self.assertRaises(ftplib.error_perm) as refused:
                ftp.storbinary("STOR " + name, io.BytesIO(b"y"), rest=offset)
            self.assertEqual(str(refused.exception), self.BEYOND)
        # The offset is gone with the refusal: the next upload starts at 0.
        self.assertEqual(ftp.storbinary("STOR new.bin", io.BytesIO(b"z")), "226 File received ok")
        self.assertEqual(read(os.path.join(home, "new.bin")), b"z")
        # Up to the end of the file is a resume.
        self.assertEqual(ftp.storbinary("STOR five.txt", io.BytesIO(b"678"), rest=5), "226 File received ok")
        self.assertEqual(read(os.path.join(home, "five.txt")), b"12345678")
        self.assertEqual(sorted(os.listdir(home)), ["five.txt", "half.bin", "new.bin"])


class DataResetTest(PolicyTestCase):
    def test_an_upload_whose_data_connection_is_reset_is_answered_at_once(self):
        """The client resets the data connection (no FIN) after some bytes; the closing reply comes without a
        further command, and the file keeps a part of what was sent."""
        srv = self.server({1: {"KickRetries": "1000"}})
        home = srv.home("alice")
        srv.account("alice", "pw", home, permissions="0000011111", multi="1")
        srv.start()
        c = self.session(srv, "alice", "pw")
        payload = os.urandom(20000)
        for attempt in range(30):
            command = ("STOR", "APPE")[attempt % 2]
            sent = payload[:(attempt * 2371) % 20001]
            name = "reset%02d.bin" % attempt
            what = "%s of %d bytes, attempt %d" % (command, len(sent), attempt)
            address = passive_address(c)
            self.assertTrue(c.cmd("%s %s" % (command, name)).startswith("150 "), what)
            data = socket.create_connection(address, source_address=(REMOTE, 0))
            data.sendall(sent)
            data.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
            data.close()
            # The reply arrives by itself (a lost one runs out of PATIENCE here).
            self.assertRegex(c.line(), r"^426 Connection closed; transfer aborted\. Error #\d+$", what)
            self.assertEqual(c.cmd("NOOP"), "200 Ok. Parameter was ''.", what)
            kept = read(os.path.join(home, name))
            self.assertEqual(kept, sent[:len(kept)], what)


class FilesInUseTest(PolicyTestCase):
    def setUp(self):
        srv = self.srv = self.server({1: {}, 2: {"KickRetries": "0"}})
        home = self.home = srv.home("shared")
        for name in ("big.bin", "other.txt", "kick.bin"):
            write(os.path.join(home, name), os.urandom(300000))
        srv.account("alice", "pw", home, permissions="0000011111", multi="1", max="0")
        srv.account("slow", "pw", home, permissions="0000010000", speed=50000, multi="1", max="0")
        srv.start()

    def download(self, name, profile=1, source="127.0.0.1"):
        ftp = self.client(self.srv, "slow", "pw", profile=profile, source=source)
        ftp.voidcmd("TYPE I")
        data = ftp.transfercmd("RETR " + name)
        self.addCleanup(data.close)
        self.assertTrue(data.recv(1000))
        return ftp, data

    def test_a_file_being_downloaded_is_not_deleted_renamed_or_overwritten(self):
        downloader, data = self.download("big.bin")
        c = self.session(self.srv, "alice", "pw")
        refusals = [
            ("DELE big.bin", IN_USE),
            ("RNFR big.bin", "550 Cannot RNFR."),
            ("RNFR other.txt", "350 File exists, ready for destination name."),
            ("RNTO big.bin", "550 Cannot RNTO."),
            ("STOR big.bin", IN_USE),
        ]
        for send, expected in refusals:
            with self.subTest(send=send):
                self.assertEqual(c.cmd(send), expected)
        # Another download of the file that never gets its data connection
        # does not end the first one's hold.
        port = free_port()
        self.assertEqual(c.cmd("PORT 127,0,0,2,%d,%d" % (port // 256, port % 256)), "200 Port command successful.")
        self.assertEqual(c.cmd("RETR big.bin"), "150 Opening data connection for big.bin.")
        self.assertEqual(c.line(), "425 Can't open data connection.")
        for send, expected in refusals[:2]:
            with self.subTest(after_failed_retr=send):
                self.assertEqual(c.cmd(send), expected)

        self.assertEqual(len(receive_rest(data)) + 1000, 300000)
        self.assertEqual(downloader.voidresp(), "226 File sent ok")
        self.assertEqual(c.cmd("DELE big.bin"), "250 File 'big.bin' deleted.")

    def test_a_file_being_uploaded_is_in_use(self):
        uploader = self.client(self.srv, "alice", "pw")
        uploader.voidcmd("TYPE I")
        data = uploader.transfercmd("STOR up.bin")
        data.sendall(b"u" * 1000)
        c = self.session(self.srv, "alice", "pw")
        self.assertTrue(wait_until(lambda: os.path.exists(os.path.join(self.home, "up.bin"))))
        for send, expected in [("DELE up.bin", IN_USE), ("RNFR up.bin", "550 Cannot RNFR."), ("STOR up.bin", IN_USE)]:
            with self.subTest(send=send):
                self.assertEqual(c.cmd(send), expected)
        data.close()
        self.assertEqual(uploader.voidresp(), "226 File received ok")
        self.assertEqual(c.cmd("DELE up.bin"), "250 File 'up.bin' deleted.")

    def test_a_session_kicked_after_its_download_frees_the_file(self):
        downloader, data = self.download("kick.bin", profile=2)
        downloader.putcmd("MKD x")  # no right: the first refusal kicks, once the download has its reply
        receive_rest(data)
        replies = b""
        while chunk := downloader.sock.recv(100):
            replies += chunk
        self.assertEqual(replies, b"226 File sent ok\r\n")
        c = self.session(self.srv, "alice", "pw")
        self.assertTrue(wait_until(lambda: c.cmd("DELE kick.bin") == "250 File 'kick.bin' deleted."))


class SpeedLimitTest(PolicyTestCase):
    def check_limited_while_others_are_served(self, srv, user, password, profile):
        """A limited download runs while other sessions get their replies."""
        downloader = self.client(srv, user, password, profile=profile, source="127.0.0.1")
        downloader.voidcmd("TYPE I")
        requested = time.monotonic()
        data = downloader.transfercmd("RETR big.bin")
        first = data.recv(1000)
        other = self.session(srv, "alice", "pw", profile=profile)
        self.assertEqual(other.cmd("NOOP"), "200 Ok. Parameter was ''.")
        self.assertEqual(other.cmd("SIZE big.bin"), "213 300000")
        listing = self.client(srv, "alice", "pw", profile=profile)
        self.assertIn("big.bin", listing.nlst())
        # They were served while the download, held to 50000 bytes a second (six seconds in all), was
        # still under way: its closing reply has not come yet.
        self.assertEqual(select.select([downloader.sock], [], [], 0)[0], [])
        rest = receive_rest(data)
        self.assertEqual(downloader.voidresp(), "226 File sent ok")
        self.assertEqual(len(first) + len(rest), 300000)
        # However fast the machine, the limit holds the download to at least four seconds (six, less a
        # first burst of up to 100000 bytes).
        self.assertGreaterEqual(time.monotonic() - requested, 4.0)

    def test_limited_uploads_hold_the_limit_whatever_their_size(self):
        """An upload is paced from its first bytes, like a download: one smaller than a single read of an
        unlimited upload (256 KiB), and one of several such reads. However fast the machine, the limit holds
        each to at least 85% of size / limit, from the STOR to its closing reply."""
        srv = self.server()
        # (limit in bytes per second, upload size)
        cases = [(20000, 60000), (400000, 1000000)]
        for limit, _ in cases:
            srv.account("up%d" % limit, "pw", srv.home("up%d" % limit), permissions="0000011100", speed=limit)
        srv.start()
        for limit, size in cases:
            with self.subTest(limit=limit, size=size):
                ftp = self.client(srv, "up%d" % limit, "pw")
                started = time.monotonic()
                self.assertEqual(ftp.storbinary("STOR up.bin", io.BytesIO(os.urandom(size))), "226 File received ok")
                took = time.monotonic() - started
                ftp.close()
                self.assertEqual(os.path.getsize(os.path.join(srv.home("up%d" % limit), "up.bin")), size)
                self.assertGreaterEqual(took, 0.85 * size / limit)

    def test_a_limited_download_does_not_hold_up_other_sessions(self):
        srv = self.server({1: {"Anonymous": "1", "SpeedLimit": "50000"}})
        home = srv.home("alice")
        write(os.path.join(home, "big.bin"), os.urandom(300000))
        shutil.copytree(home, srv.home("anonymous"), dirs_exist_ok=True)
        srv.account("alice", "pw", home, multi="1", max="0")
        srv.account("slow", "pw", home, speed=50000)
        srv.start()
        for user, password in (("slow", "pw"), ("anonymous", "me@example.com")):
            with self.subTest(user=user):
                self.check_limited_while_others_are_served(srv, user, password, 1)


class TransferLogTest(PolicyTestCase):
    LINE = re.compile(r"^(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d) \| (Download|Upload) \| (.+?) \| (.+?) \| (.+) \| (\d+)$")

    def lines(self, srv, profile=1):
        name = "trx%s_%d.log" % (time.strftime("%Y %m"), profile)
        try:
            text = srv.log_file(name)
        except FileNotFoundError:
            return []
        self.assertTrue(text.endswith("\r\n"))
        return text[:-2].split("\r\n")

    def test_one_line_per_transfer_and_one_download_per_file_and_day(self):
        srv = self.server({1: {}, 2: {"SystemLogs": "1111111011111"}})
        home = srv.home("alice")
        write(os.path.join(home, "a.bin"), os.urandom(1000))
        write(os.path.join(home, "b.bin"), os.urandom(2000))
        write(os.path.join(home, "big.bin"), os.urandom(300000))
        srv.account("alice", "pw", home, permissions="0000011111", multi="1", max="0")
        srv.account("slow", "pw", home, speed=50000)
        srv.start()
        began = datetime.now().replace(microsecond=0)
        remote = self.client(srv, "alice", "pw")
        local = self.client(srv, "alice", "pw", source="127.0.0.1")
        fetch = lambda ftp, name: ftp.retrbinary("RETR " + name, lambda _: None)
        fetch(remote, "a.bin")
        fetch(remote, "a.bin")   # the same file, address and day: not logged again
        fetch(local, "a.bin")    # another address
        fetch(remote, "b.bin")
        remote.nlst()            # listings are no transfers
        remote.storbinary("STOR up.bin", io.BytesIO(b"1" * 10))
        remote.storbinary("STOR up.bin", io.BytesIO(b"2" * 20))  # every upload is logged
        fetch(remote, "up.bin")
        # A download aborted by the client is not logged.
        slow = self.session(srv, "slow", "pw")
        self.assertEqual(slow.cmd("TYPE I"), "200 Type set to I.")
        data = passive_data(slow)
        self.assertEqual(slow.cmd("RETR big.bin"), "150 Opening data connection for big.bin.")
        data.recv(1000)
        slow.send("ABOR\r\n")
        data.close()
        aborted = reply(slow)
        while not re.fullmatch(r"22[56] ABOR command successful\.", aborted[-1]):
            aborted = reply(slow)
        self.assertEqual(slow.cmd("NOOP"), "200 Ok. Parameter was ''.")
        fetch(self.client(srv, "alice", "pw", profile=2), "a.bin")  # its transfer log is off
        ended = datetime.now()

        path = lambda name: os.path.join(os.path.realpath(home), name)
        expected = [
            ("Download", "alice", REMOTE, path("a.bin"), "1000"),
            ("Download", "alice", "127.0.0.1", path("a.bin"), "1000"),
            ("Download", "alice", REMOTE, path("b.bin"), "2000"),
            ("Upload", "alice", REMOTE, path("up.bin"), "10"),
            ("Upload", "alice", REMOTE, path("up.bin"), "20"),
            ("Download", "alice", REMOTE, path("up.bin"), "20"),
        ]
        lines = self.lines(srv)
        fields = [self.LINE.match(line) for line in lines]
        self.assertNotIn(None, fields, lines)
        self.assertEqual([m.groups()[1:] for m in fields], expected)
        for m in fields:
            self.assertTrue(began <= datetime.strptime(m.group(1), "%Y-%m-%d %H:%M:%S") <= ended)
        self.assertEqual(self.lines(srv, 2), [])


class StatisticsTest(PolicyTestCase):
    def test_statistics_files_beside_the_configuration_utility(self):
        config = tempfile.mkdtemp(prefix="parvex-cfg-")
        self.addCleanup(shutil.rmtree, config, True)
        srv = self.server(general={"EventToFile": "1", "ConfigLocation": os.path.join(config, "DvFTPCfg")},
                          env={"PARVEX_STATISTICS_MS": "300"})
        home = srv.home("alice")
        write(os.path.join(home, "a.bin"), os.urandom(70000))
        srv.account("alice", "pw", home, permissions="0000011111", multi="1")
        srv.start()
        hour = time.localtime().tm_hour
        first = self.client(srv, "alice", "pw")
        self.client(srv, "alice", "pw", source="127.0.0.1")
        first.retrbinary("RETR a.bin", lambda _: None)
        first.retrbinary("RETR a.bin", lambda _: None)  # counted again: every byte moved counts
        first.nlst()
        first.storbinary("STOR up.bin", io.BytesIO(b"u" * 12345))

        files = {kind: os.path.join(config, "Log", "%s_127.0.0.1.sta" % kind)
                 for kind in ("Downloads", "Uploads", "Connections")}
        totals = {"Downloads": 140000, "Uploads": 12345, "Connections": 2}

        def slots(kind):
            try:
                text = read(files[kind]).decode()
            except FileNotFoundError:
                return None
            return text

        def written():
            for kind, total in totals.items():
                text = slots(kind)
                if text is None or sum(int(v) for v in text.split("\r\n") if v) != total:
                    return False
            return True

        self.assertTrue(wait_until(written), {kind: slots(kind) for kind in totals})
        for kind, total in totals.items():
            text = slots(kind)
            self.assertRegex(text, r"^(?:(?:0|[1-9]\d*)\r\n){24}$")
            if time.localtime().tm_hour == hour:
                self.assertEqual(int(text.split("\r\n")[hour]), total, kind)


if __name__ == "__main__":
    unittest.main()
