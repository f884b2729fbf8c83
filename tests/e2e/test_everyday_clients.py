"""The clients people use fetch whole trees from the engine, byte for byte:
wget -r, lftp's mirror, tnftp's mget of a sub-folder pattern, curl naming paths
without changing folders, and ncftpget -R."""

import os
import subprocess
import unittest

from harness import ServerProcess

TREE = {
    "a.txt": b"hello\n",
    "with space.txt": b"a name with a blank\n",
    "big.bin": os.urandom(700 * 1024 + 3),
    "sub/s1.txt": b"first of sub\n",
    "sub/s2.bin": os.urandom(5000),
    "sub/deeper/d.bin": os.urandom(70000),
}
FOLDERS = ["empty", "sub", "sub/deeper"]


def tree_of(folder):
    """Every file below a folder with its bytes, and every folder, by relative path."""
    files, folders = {}, []
    for here, names, file_names in os.walk(folder):
        for name in names:
            folders.append(os.path.relpath(os.path.join(here, name), folder))
        for name in file_names:
            path = os.path.join(here, name)
            with open(path, "rb") as f:
                files[os.path.relpath(path, folder)] = f.read()
    return files, sorted(folders)


class EverydayClientsTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.srv = ServerProcess.minimal_ftpd(user="ann", password="pw")
        for folder in FOLDERS:
            os.makedirs(cls.srv.path(folder), exist_ok=True)
        for name, data in TREE.items():
            cls.srv.write_file(name, data)
        cls.srv.start()

    @classmethod
    def tearDownClass(cls):
        cls.srv.stop()

    def target(self, name):
        folder = os.path.join(self.srv.base, "fetched-" + name)
        os.mkdir(folder)
        return folder

    def run_client(self, command, cwd, stdin=None):
        run = subprocess.run(command, cwd=cwd, input=stdin, capture_output=True, timeout=120)
        self.assertEqual(run.returncode, 0, "%s failed:\n%s\n%s" % (command[0], run.stdout.decode(errors="replace"),
                                                                   run.stderr.decode(errors="replace")))
        return run

    def assertWholeTree(self, folder):
        files, folders = tree_of(folder)
        self.assertEqual(sorted(files), sorted(TREE))
        for name, data in TREE.items():
            self.assertTrue(files[name] == data, "%s differs" % name)
        self.assertEqual(folders, sorted(FOLDERS))

    def test_wget_recursive(self):
        out = self.target("wget")
        self.run_client(["wget", "-r", "-nH", "-q", "--tries=1", "--timeout=30", "--user=ann", "--password=pw",
                         "ftp://127.0.0.1:%d/" % self.srv.port], out)
        self.assertWholeTree(out)

    def test_lftp_mirror(self):
        out = self.target("lftp")
        self.run_client(["lftp", "-u", "ann,pw", "-p", str(self.srv.port), "-e",
                         "set cmd:fail-exit yes; set net:max-retries 1; set net:timeout 20; mirror / tree; bye",
                         "127.0.0.1"], out)
        self.assertWholeTree(os.path.join(out, "tree"))
        # The mirrored folders can be entered: the modes lftp copies carry execute bits.
        for folder in FOLDERS:
            mode = os.stat(os.path.join(out, "tree", folder)).st_mode
            self.assertEqual(mode & 0o100, 0o100, "%s has mode %o" % (folder, mode))

    def test_ncftpget_recursive(self):
        out = self.target("ncftp")
        self.run_client(["ncftpget", "-R", "-V", "-t", "30", "-u", "ann", "-p", "pw", "-P", str(self.srv.port),
                         "127.0.0.1", out, "/"], out)
        self.assertWholeTree(out)

    def test_tnftp_mget_of_a_sub_folder_pattern(self):
        out = self.target("tnftp")
        os.mkdir(os.path.join(out, "sub"))  # tnftp stores "sub/x" into the local folder sub
        self.run_client(["tnftp", "-n", "127.0.0.1", str(self.srv.port)], out,
                        stdin=b"user ann pw\nbinary\nprompt\nmget sub/s*\nbye\n")
        files, _ = tree_of(out)
        self.assertEqual(sorted(files), ["sub/s1.txt", "sub/s2.bin"])
        for name in files:
            self.assertTrue(files[name] == TREE[name], "%s differs" % name)

    def test_curl_without_changing_folders(self):
        url = "ftp://127.0.0.1:%d/" % self.srv.port
        base = ["curl", "-sS", "--max-time", "60", "--ftp-method", "nocwd", "-u", "ann:pw"]
        for name in ("sub/deeper/d.bin", "with%20space.txt", "big.bin"):
            with self.subTest(name=name):
                run = self.run_client(base + [url + name], self.srv.base)
                self.assertTrue(run.stdout == TREE[name.replace("%20", " ")], name)
        listing = self.run_client(base + [url + "sub/"], self.srv.base).stdout.decode().splitlines()
        self.assertEqual([line.split()[-1] for line in listing], ["deeper", "s1.txt", "s2.bin"])
        self.assertTrue(listing[0].startswith("drwxrwxrwx "), listing[0])
        names = self.run_client(base + ["--list-only", url + "sub/"], self.srv.base).stdout.decode().split()
        self.assertEqual(names, ["sub/deeper", "sub/s1.txt", "sub/s2.bin"])


if __name__ == "__main__":
    unittest.main()
