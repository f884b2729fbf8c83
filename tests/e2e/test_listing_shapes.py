"""Every shape of listing path through a real data connection, against the
engine alone and against the full server: each listing ends with its closing
reply, and the server goes on serving new clients afterwards."""

import ftplib
import os
import shutil
import unittest

from harness import ServerProcess
from session_policy_support import PolicyTestCase

# Long enough for the slowest machine, never reached by a listing that ends.
DEADLINE = 60
HUGE = 20000


def make_tree(top, outside):
    """The tree every shape is listed in; Outside is a folder beside it."""
    os.makedirs(os.path.join(top, "sub", "inner"))
    os.makedirs(os.path.join(top, "empty"))
    os.makedirs(os.path.join(top, "huge"))
    os.makedirs(outside, exist_ok=True)
    for path in (os.path.join(top, "file.txt"), os.path.join(top, "sub", "a.txt"), os.path.join(top, "sub", "b.bin"),
                 os.path.join(outside, "secret.txt")):
        with open(path, "wb") as f:
            f.write(b"x" * 10)
    for i in range(HUGE):
        open(os.path.join(top, "huge", "n%05d" % i), "wb").close()
    os.symlink("sub", os.path.join(top, "tosub"))
    os.symlink(outside, os.path.join(top, "out"))
    os.symlink("nowhere", os.path.join(top, "dangling"))


class Missing:
    """Nothing is listed, with a 226 reply: the server's listing is empty, the
    engine's is its one line "<shown> not found" (Shown: the path as the
    engine shows it)."""

    def __init__(self, shown):
        self.shown = shown


# Refused before any data, with the server's own code for a path it may not use.
REFUSED = "refused"
# A 226 reply, whatever it lists.
ANY = "any"
# (path, what NLST gives): a list of names (a 226 reply with exactly these),
# Missing, REFUSED or ANY.
SHAPES = [
    ("nothere/sub", Missing("/nothere/sub")),
    ("nothere/", Missing("/nothere")),
    ("nothere*/x", Missing("/nothere*/x")),
    ("s*/a.txt", Missing("/s*/a.txt")),
    ("file.txt/x", Missing("/file.txt/x")),
    ("file.txt/*", Missing("/file.txt/*")),
    ("dangling/x", REFUSED),
    ("out/x", REFUSED),
    ("../..", REFUSED),
    ("sub/../nothere/x", Missing("/nothere/x")),
    ("empty", []),
    ("sub", ["sub/a.txt", "sub/b.bin", "sub/inner"]),
    ("sub/*.txt", ["sub/a.txt"]),
    ("tosub", ["tosub/a.txt", "tosub/b.bin", "tosub/inner"]),
    ("sub/..", ANY),
    ("/", ANY),
    ("", ANY),
    ("huge", ["huge/n%05d" % i for i in range(HUGE)]),
    ("huge/n0001*", ["huge/n%05d" % i for i in range(10, 20)]),
]


def listing(ftp, command, path):
    """(final reply, lines) of a listing; a refusal gives (its reply, None)."""
    lines = []
    try:
        final = ftp.retrlines(command + " " + path if path else command, lines.append)
    except (ftplib.error_temp, ftplib.error_perm) as error:
        return str(error), None
    return final, lines


class ListingShapesMixin:
    """Set self.connect (gives a logged-in ftplib client), self.refusal_code
    (the code of a refused path) and self.not_found (True when a listing of
    nothing gives the engine's "not found" line) in setUp."""

    def check_every_shape(self, ftp):
        for path, expected in SHAPES:
            with self.subTest(path=path):
                final, names = listing(ftp, "NLST", path)
                list_final, lines = listing(ftp, "LIST", path)
                if expected == REFUSED:
                    for reply, listed in ((final, names), (list_final, lines)):
                        self.assertEqual(reply[:4], self.refusal_code + " ", reply)
                        self.assertIsNone(listed)
                    continue
                self.assertTrue(final.startswith("226 "), final)
                self.assertTrue(list_final.startswith("226 "), list_final)
                if isinstance(expected, Missing):
                    wanted = [expected.shown + " not found"] if self.not_found else []
                    self.assertEqual(names, wanted)
                    self.assertEqual(lines, wanted)
                    continue
                self.assertIsNotNone(lines)
                if expected != ANY:
                    self.assertEqual(sorted(names), sorted(expected))
                    self.assertEqual(len(lines), len(expected), lines[:5])

    def test_every_shape_ends_and_the_server_serves_on(self):
        ftp = self.connect()
        self.addCleanup(ftp.close)
        self.check_every_shape(ftp)
        # The session and a new client are both served.
        self.assertTrue(ftp.voidcmd("NOOP").startswith("200 "))
        other = self.connect()
        self.addCleanup(other.close)
        self.assertTrue(other.getwelcome().startswith("220 "))
        self.assertEqual(other.pwd(), "/")

    def test_a_listing_that_ends_at_once_leaves_no_one_waiting(self):
        # The freeze of old: a folder part that is missing or a file. A second
        # client that is already connected is answered meanwhile.
        first, second = self.connect(), self.connect()
        self.addCleanup(first.close)
        self.addCleanup(second.close)
        for path in ("nothere/sub", "file.txt/x", "nothere*/x"):
            final, names = listing(first, "NLST", path)
            self.assertTrue(final.startswith("226 "), final)
            self.assertEqual([n for n in names if not n.endswith(" not found")], [])
            self.assertTrue(second.voidcmd("NOOP").startswith("200 "))


class EngineListingShapesTest(ListingShapesMixin, unittest.TestCase):
    def setUp(self):
        srv = ServerProcess.minimal_ftpd(user="ann", password="pw")
        make_tree(os.path.join(srv.root, "home"), os.path.join(srv.root, "outside"))
        srv.args[srv.args.index("--root") + 1] = os.path.join(srv.root, "home")
        srv.start()
        self.addCleanup(srv.stop)
        self.connect = lambda: self.login(srv)
        self.refusal_code, self.not_found = "451", True

    @staticmethod
    def login(srv):
        ftp = ftplib.FTP()
        ftp.connect(srv.host, srv.port, timeout=DEADLINE)
        ftp.login("ann", "pw")
        return ftp


class ServerListingShapesTest(ListingShapesMixin, PolicyTestCase):
    def setUp(self):
        srv = self.server()
        home = srv.home("users/ann")
        make_tree(home, srv.home("outside"))
        srv.account("ann", "pw", home, permissions="0000011111", multi="1", max="0")
        srv.start()
        self.connect = lambda: self.client(srv, "ann", "pw")
        self.refusal_code, self.not_found = "550", False

    def client(self, srv, user, password, profile=1, source=None):
        ftp = srv.ftp(profile, user, password, timeout=DEADLINE, source=source)
        self.addCleanup(ftp.close)
        return ftp


if __name__ == "__main__":
    unittest.main()
