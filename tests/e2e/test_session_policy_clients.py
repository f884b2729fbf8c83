"""Everyday FTP clients against the real server program with a stored
account: whole trees down and up, byte for byte."""

import os
import shutil
import subprocess
import tempfile
import unittest

from session_policy_support import PolicyTestCase, write

HOST = "127.0.0.1"


def tree_of(top):
    """Every file below a folder (relative path -> bytes) and every folder."""
    files, folders = {}, set()
    for folder, names, filenames in os.walk(top):
        rel = os.path.relpath(folder, top)
        for name in names:
            folders.add(os.path.normpath(os.path.join(rel, name)))
        for name in filenames:
            with open(os.path.join(folder, name), "rb") as f:
                files[os.path.normpath(os.path.join(rel, name))] = f.read()
    return files, folders


class ClientsTest(PolicyTestCase):
    @classmethod
    def setUpClass(cls):
        for tool in ("wget", "lftp", "curl", "tnftp", "ncftpget"):
            if not shutil.which(tool):
                raise unittest.SkipTest(tool + " is not installed")

    def setUp(self):
        srv = self.srv = self.server()
        self.home = srv.home("alice")
        self.tree = os.path.join(self.home, "tree")
        write(os.path.join(self.tree, "a.bin"), os.urandom(70000))
        write(os.path.join(self.tree, "empty.txt"), b"")
        write(os.path.join(self.tree, "notes with blanks.txt"), b"some notes\r\n")
        write(os.path.join(self.tree, "sub", "b.txt"), b"b" * 10)
        write(os.path.join(self.tree, "sub", "deep", "c.bin"), os.urandom(1200000))
        srv.account("alice", "secret", self.home, permissions="0000011111", multi="1", max="0")
        srv.start()
        self.port = srv.ports[1]
        self.out = tempfile.mkdtemp(prefix="parvex-clients-")
        self.addCleanup(shutil.rmtree, self.out, True)

    def run_client(self, args, **kw):
        done = subprocess.run(args, capture_output=True, text=True, timeout=120, **kw)
        self.assertEqual(done.returncode, 0, "%s\nstdout:\n%s\nstderr:\n%s" % (args, done.stdout, done.stderr))
        return done

    def assertSameTree(self, copy, original=None):
        self.assertEqual(tree_of(copy), tree_of(original or self.tree))

    def url(self, path):
        return "ftp://alice:secret@%s:%d/%s" % (HOST, self.port, path)

    def test_wget_recursive(self):
        self.run_client(["wget", "-r", "-nH", "-q", "--no-remove-listing", "-P", self.out, self.url("tree/")])
        for folder, _, names in os.walk(self.out):
            for name in names:
                if name == ".listing":
                    os.remove(os.path.join(folder, name))
        self.assertSameTree(os.path.join(self.out, "tree"))

    def lftp(self, commands):
        script = "set net:max-retries 1; set net:timeout 30; set cmd:fail-exit yes; %s; bye" % commands
        return self.run_client(["lftp", "-u", "alice,secret", "-p", str(self.port), "-e", script, HOST])

    def test_lftp_mirror_and_reverse_mirror(self):
        copy = os.path.join(self.out, "copy")
        self.lftp("mirror tree %s" % copy)
        self.assertSameTree(copy)
        self.lftp("mirror -R %s uploaded" % copy)
        self.assertSameTree(os.path.join(self.home, "uploaded"))

    def test_tnftp_mget(self):
        script = "user alice secret\nbinary\nprompt\ncd tree\nmget *.bin *.txt\nbye\n"
        self.run_client(["tnftp", "-n", HOST, str(self.port)], input=script, cwd=self.out)
        files, _ = tree_of(self.tree)
        self.assertEqual(tree_of(self.out), ({name: data for name, data in files.items() if "/" not in name}, set()))

    def test_curl_download_upload_and_listing(self):
        target = os.path.join(self.out, "c.bin")
        self.run_client(["curl", "-sS", "-o", target, self.url("tree/sub/deep/c.bin")])
        with open(target, "rb") as f, open(os.path.join(self.tree, "sub", "deep", "c.bin"), "rb") as g:
            self.assertEqual(f.read(), g.read())
        self.run_client(["curl", "-sS", "--ftp-create-dirs", "-T", target, self.url("up/c.bin")])
        self.assertSameTree(os.path.join(self.home, "up"), self.out)
        listing = self.run_client(["curl", "-sS", "-l", self.url("tree/")]).stdout.splitlines()
        self.assertEqual(sorted(name for name in listing if name),
                         ["a.bin", "empty.txt", "notes with blanks.txt", "sub"])

    def test_ncftpget_recursive(self):
        self.run_client(["ncftpget", "-R", "-V", "-t", "30", "-u", "alice", "-p", "secret", "-P", str(self.port),
                         HOST, self.out, "/tree"])
        self.assertSameTree(os.path.join(self.out, "tree"))


if __name__ == "__main__":
    unittest.main()
