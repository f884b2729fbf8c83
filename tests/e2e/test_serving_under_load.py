"""One thread serves every session of DvFtpSrv: a new client is greeted and
answered while other clients read big listings and send command lines of
deep paths, and a session's NOOP is answered while another session's long
pipelined burst is served. Shown by order: the newcomer's greeting and its
reply arrive before any of the big listings has ended, and every listing is
whole; the NOOP's reply arrives before the burst's last reply."""

import ftplib
import os
import threading
import time

from harness import PATIENCE
from session_policy_support import PolicyTestCase

ENTRIES = 20000
LISTERS = 6
DEEP_SENDERS = 4
# A SIZE line of about 4 KiB: a path of 2,000 parts that leads nowhere.
DEEP_PATH = "d/" * 2000 + "x"


class ServingUnderLoadTest(PolicyTestCase):
    def setUp(self):
        self.srv = self.server()
        home = self.srv.home("users/ann")
        os.makedirs(os.path.join(home, "big"))
        for i in range(ENTRIES):
            open(os.path.join(home, "big", "n%06d" % i), "wb").close()
        self.srv.account("ann", "pw", home, permissions="0000011111", multi="1", max="0")
        self.srv.start()

    def login(self):
        ftp = self.srv.ftp(1, "ann", "pw", timeout=PATIENCE)
        self.addCleanup(ftp.close)
        return ftp

    def test_a_new_client_is_answered_while_big_listings_and_deep_paths_run(self):
        started = threading.Barrier(LISTERS + 1, timeout=PATIENCE)
        stop = threading.Event()
        ended, lines, finals, deep_replies, errors = [], [], [], [], []

        def lister(ftp):
            try:
                received = bytearray()
                with ftp.transfercmd("LIST big") as data:
                    received += data.recv(65536)
                    started.wait()
                    while chunk := data.recv(65536):  # until the server closes it
                        received += chunk
                ended.append(time.monotonic())
                finals.append(ftp.voidresp())
                lines.append(received.count(b"\r\n"))
            except Exception as error:  # reported by the test below
                errors.append(repr(error))
                started.abort()

        def deep_sender(ftp):
            try:
                while not stop.is_set():  # until the newcomer has been answered
                    try:
                        deep_replies.append(ftp.sendcmd("SIZE " + DEEP_PATH))
                    except ftplib.error_perm as refusal:
                        deep_replies.append(str(refusal))
            except Exception as error:  # reported by the test below
                errors.append(repr(error))

        listers = [threading.Thread(target=lister, args=(self.login(),)) for _ in range(LISTERS)]
        senders = [threading.Thread(target=deep_sender, args=(self.login(),)) for _ in range(DEEP_SENDERS)]
        for thread in senders + listers:
            thread.start()
        try:
            started.wait()  # every listing is under way
            newcomer = self.srv.raw(1)
            self.addCleanup(newcomer.close)
            greeting = newcomer.line()
            reply = newcomer.cmd("NOOP")
            answered = time.monotonic()
        finally:
            stop.set()
            for thread in senders + listers:
                thread.join(PATIENCE)
        self.assertEqual(errors, [])
        self.assertTrue(greeting.startswith("220 "), greeting)
        self.assertTrue(reply.startswith("200 "), reply)
        self.assertEqual(len(ended), LISTERS)
        self.assertLess(answered, min(ended))
        self.assertEqual(lines, [ENTRIES] * LISTERS)
        self.assertTrue(all(final.startswith("226 ") for final in finals), finals)
        self.assertTrue(deep_replies)
        self.assertTrue(all(r.startswith("550 ") for r in deep_replies), set(deep_replies))


class PipelinedBurstTest(PolicyTestCase):
    # Commands one session sends at once: more than the systems buffer, so they are sent while the server
    # works through them, and far more than one turn of the session serves.
    BURST = 50000

    def setUp(self):
        self.srv = self.server()
        self.srv.account("ann", "pw", self.srv.home("users/ann"), permissions="0000011111", multi="1", max="0")
        self.srv.start()

    def test_a_noop_of_another_session_is_answered_while_a_long_pipelined_burst_is_served(self):
        burst = self.session(self.srv, "ann", "pw")
        other = self.session(self.srv, "ann", "pw")
        replies, errors = [], []
        first_reply = threading.Event()

        def read_burst():
            try:
                for _ in range(self.BURST):  # one reply per line
                    replies.append(burst.line())
                    first_reply.set()
            except Exception as error:  # reported by the test below
                errors.append(repr(error))
                first_reply.set()

        sender = threading.Thread(target=burst.send, args=(b"PWD\r\n" * self.BURST,))
        reader = threading.Thread(target=read_burst)
        reader.start()
        sender.start()
        try:
            self.assertTrue(first_reply.wait(PATIENCE))
            answer = other.cmd("NOOP")
            served_before = len(replies)
        finally:
            # A busy machine serves the burst slowly: wait as long as replies keep coming.
            sender.join(PATIENCE)
            seen = -1
            while reader.is_alive() and len(replies) != seen:
                seen = len(replies)
                reader.join(PATIENCE)
        self.assertEqual(errors, [])
        self.assertTrue(answer.startswith("200 "), answer)
        self.assertLess(served_before, self.BURST)
        self.assertEqual(replies, ['257 "/" is current directory.'] * self.BURST)
