"""Part deep: work a client shapes on trees and lists of its own, and what it costs the server.

SITE COPY, ZIP and BUILDTREE of a chain of folders (a file at its bottom) at two depths, whose times
should grow with the depth, not with its square; pipelined CWD down such a chain (beside vsftpd and the
bare engine); the server's resident memory before and some time after SITE DELTREE of a very deep
tree, several SITE UNZIP of an archive of a million entries at once, and SITE MULTICOPY of many files;
and another session's NOOP while SITE DELETE removes many files by a wildcard.

Trees are made one folder handle at a time: Python's own tree functions recurse and stop far short of
these depths.
"""

import ftplib
import os
import socket
import statistics
import struct
import subprocess
import threading
import time

import clients
from servers import HOST, ServerUnderTest

MIB = 1024 * 1024
FOLDER = os.O_RDONLY | os.O_DIRECTORY


def make_chain(top: str, levels: int, leaf: str | None = None, owner: tuple[int, int] | None = None):
    """The folder top and Levels folders "d" one in the other below it, a small file Leaf in the last."""
    os.mkdir(top, 0o755)
    fd = os.open(top, FOLDER)
    try:
        for _ in range(levels):  # bounded by the levels
            os.mkdir("d", 0o755, dir_fd=fd)
            below = os.open("d", FOLDER | os.O_NOFOLLOW, dir_fd=fd)
            os.close(fd)
            fd = below
        if leaf:
            file = os.open(leaf, os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o644, dir_fd=fd)
            os.write(file, b"leaf\n")
            os.close(file)
    finally:
        os.close(fd)
    if owner:
        os.chown(top, *owner)


def make_files(folder: str, count: int):
    """A folder of Count empty files f0000000, f0000001, ..."""
    os.mkdir(folder, 0o755)
    fd = os.open(folder, FOLDER)
    try:
        for index in range(count):  # bounded by the count
            os.close(os.open(f"f{index:07d}", os.O_WRONLY | os.O_CREAT, 0o644, dir_fd=fd))
    finally:
        os.close(fd)


def remove_tree(path):
    """Removes a tree of any depth (rm goes down one folder handle at a time; Python's own tree
    functions recurse and stop far short of such depths)."""
    subprocess.run(["rm", "-rf", "--", path], check=True)


def write_wide_archive(path: str, entries: int):
    """A zip archive of Entries empty stored files (ZIP64 end records, as so many entries need)."""
    local = struct.Struct("<IHHHHHIIIHH")
    central = struct.Struct("<IHHHHHHIIIHHHHHII")
    with open(path, "wb") as file:
        directory = bytearray()
        offset = 0
        for index in range(entries):  # bounded by the entries
            name = f"e{index:07d}".encode()
            header = local.pack(0x04034B50, 20, 0, 0, 0, 0x21, 0, 0, 0, len(name), 0) + name
            file.write(header)
            directory += central.pack(0x02014B50, 20, 20, 0, 0, 0, 0x21, 0, 0, 0, len(name), 0, 0, 0, 0, 0,
                                      offset) + name
            offset += len(header)
        file.write(directory)
        end64 = offset + len(directory)
        file.write(struct.pack("<IQHHIIQQQQ", 0x06064B50, 44, 45, 45, 0, 0, entries, entries, len(directory),
                               offset))
        file.write(struct.pack("<IIQI", 0x07064B50, 0, end64, 1))
        file.write(struct.pack("<IHHHHIIH", 0x06054B50, 0, 0, 0xFFFF, 0xFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0))


def _replies(control: socket.socket, wanted: int, deadline: float) -> list[bytes]:
    """Reads reply lines until Wanted final ones ("NNN text") have come; returns their codes."""
    buffer = b""
    codes: list[bytes] = []
    while len(codes) < wanted:  # bounded by the deadline
        if time.monotonic() > deadline:
            raise clients.ClientError(f"{len(codes)} of {wanted} replies before the time limit")
        chunk = control.recv(65536)
        if not chunk:
            raise clients.ClientError(f"connection closed after {len(codes)} of {wanted} replies")
        buffer += chunk
        *lines, buffer = buffer.split(b"\r\n")
        codes += [line[:3] for line in lines if len(line) >= 4 and line[:3].isdigit() and line[3:4] == b" "]
    return codes


def pipelined_cwd(server: ServerUnderTest, folder: str, levels: int, timeout: float) -> tuple[float, int]:
    """Seconds for CWD into Folder and Levels "CWD d" sent at once, to the last reply, and how many were
    refused (a server may refuse folders deeper than the system can name)."""
    deadline = time.monotonic() + timeout
    with socket.create_connection((HOST, server.port), timeout=timeout) as control:
        control.sendall(f"USER {server.user}\r\nPASS {server.password}\r\n".encode())
        login = _replies(control, 3, deadline)  # the greeting, 331, 230
        if login[-1] != b"230":
            raise clients.ClientError(f"{server.name}: login failed ({login})")
        started = time.perf_counter()
        control.sendall(f"CWD {folder}\r\n".encode() + b"CWD d\r\n" * levels)
        codes = _replies(control, levels + 1, deadline)
        elapsed = time.perf_counter() - started
    return elapsed, sum(code != b"250" for code in codes)


def login(server: ServerUnderTest, timeout: float) -> ftplib.FTP:
    ftp = ftplib.FTP(timeout=timeout)
    ftp.connect(HOST, server.port)
    ftp.login(*server.site_account)
    return ftp


def site(server: ServerUnderTest, command: str, timeout: float) -> float:
    """Seconds for one SITE command of the SITE account, which must succeed."""
    with login(server, timeout) as ftp:
        started = time.perf_counter()
        reply = ftp.sendcmd("SITE " + command)
        elapsed = time.perf_counter() - started
    final = reply.splitlines()[-1]
    if not final.startswith("226 ") or "ERROR>" in final or "WARNING>" in final:
        raise clients.ClientError(f"{server.name}: SITE {command[:40]}: {final}")
    return elapsed


def site_reply(server: ServerUnderTest, command: str, timeout: float) -> str:
    """The final reply line of one SITE command, whatever it says."""
    with login(server, timeout) as ftp:
        try:
            return ftp.sendcmd("SITE " + command).splitlines()[-1]
        except ftplib.Error as error:
            return str(error)


class DeepTrees:
    """The figures of part deep; one instance for the whole run, so the big fixtures are made once."""

    def __init__(self, arguments, workdir: str, record):
        self.arguments = arguments
        self.workdir = workdir
        self.record = record
        self.archive = os.path.join(workdir, "wide.zip")

    def clean(self, servers: list[ServerUnderTest]):
        """Removes the deep trees left in the servers' folders (the workdir's own removal would recurse)."""
        for server in servers:
            remove_tree(os.path.join(server.root_dir, "cwd-chain"))

    def run(self, server: ServerUnderTest):
        self.cwd(server)
        if server.site_account:
            self.jobs(server)
            self.memory(server)
            self.noop_during_delete(server)

    def cwd(self, server: ServerUnderTest):
        levels = self.arguments.tree_cwd
        top = os.path.join(server.root_dir, "cwd-chain")
        if not os.path.exists(top):
            make_chain(top, levels)
        elapsed, refused = pipelined_cwd(server, "cwd-chain", levels, self.arguments.timeout)
        self.record(server, "deep_cwd", elapsed * 1000)
        print(f"  {server.name:8} {levels} pipelined CWD in {elapsed * 1000:.1f} ms"
              + (f", {refused} refused" if refused else ""), flush=True)

    def jobs(self, server: ServerUnderTest):
        timeout = self.arguments.timeout
        shown = []
        for levels in self.arguments.tree_levels:
            tree = f"t{levels}"
            make_chain(os.path.join(server.root_dir, tree), levels, "leaf.txt")
            try:
                for key, command, made in (("copy", f"COPY {tree}/* c{levels}/", f"c{levels}"),
                                           ("zip", f"ZIP z{levels}.zip /f:{tree} /s", f"z{levels}.zip"),
                                           ("buildtree", f"BUILDTREE {tree}/* b{levels}.txt", f"b{levels}.txt")):
                    try:
                        elapsed = site(server, command, timeout)
                    finally:
                        remove_tree(os.path.join(server.root_dir, made))
                    self.record(server, f"deep_{key}_{levels}", elapsed * 1000)
                    shown.append(f"{key} {levels} {elapsed * 1000:.0f} ms")
            finally:
                remove_tree(os.path.join(server.root_dir, tree))
        print(f"  {server.name:8} " + ", ".join(shown), flush=True)

    def resident(self, server: ServerUnderTest, key: str, work):
        """Resident memory of a fresh server before the work and the rest time after it."""
        server.restart()
        time.sleep(self.arguments.settle)
        before = server.memory().rss_kib / 1024
        peak = work()
        time.sleep(self.arguments.tree_rest)
        after = server.memory().rss_kib / 1024
        self.record(server, f"deep_mem_{key}_before", before)
        self.record(server, f"deep_mem_{key}_after", after)
        self.record(server, f"deep_mem_{key}_excess", after - max(2 * before, before + 50))
        print(f"  {server.name:8} {key}: RSS {before:.0f} MiB before, {peak:.0f} MiB at most while it ran, "
              f"{after:.0f} MiB {self.arguments.tree_rest:g} s after", flush=True)

    def watch_peak(self, server: ServerUnderTest, done: threading.Event) -> list[float]:
        peak = [0.0]

        def watch():
            while not done.is_set():  # until the work has ended
                peak[0] = max(peak[0], server.memory().rss_kib / 1024)
                done.wait(0.1)
        threading.Thread(target=watch, daemon=True).start()
        return peak

    def while_watched(self, server: ServerUnderTest, work) -> float:
        done = threading.Event()
        peak = self.watch_peak(server, done)
        try:
            work()
        finally:
            done.set()
        return peak[0]

    def memory(self, server: ServerUnderTest):
        timeout = self.arguments.timeout
        root = server.root_dir
        levels = self.arguments.tree_deltree
        deep = os.path.join(root, "deltree")

        def deltree():
            make_chain(deep, levels, "leaf.txt")
            try:
                reply = site_reply(server, "DELTREE deltree", timeout)
                print(f"  {server.name:8} DELTREE of {levels} levels: {reply}", flush=True)
            finally:
                remove_tree(deep)
        self.resident(server, "deltree", lambda: self.while_watched(server, deltree))

        entries, count = self.arguments.tree_archive_entries, self.arguments.tree_unzips
        if not os.path.exists(self.archive):
            write_wide_archive(self.archive, entries)
        placed = os.path.join(root, "wide.zip")

        def unzips():
            os.link(self.archive, placed)
            replies = []
            try:
                threads = [threading.Thread(target=lambda i=i: replies.append(
                    site_reply(server, f"UNZIP wide.zip /f:*.* /d:u{i}", timeout))) for i in range(count)]
                for thread in threads:
                    thread.start()
                for thread in threads:
                    thread.join(timeout)
                print(f"  {server.name:8} {count} UNZIP of {entries} entries: {sorted(set(replies))}", flush=True)
            finally:
                os.unlink(placed)
                for i in range(count):
                    remove_tree(os.path.join(root, f"u{i}"))
        self.resident(server, "unzip", lambda: self.while_watched(server, unzips))

        files = self.arguments.tree_files
        source = os.path.join(root, "mc")

        def multicopy():
            make_files(source, files)
            try:
                elapsed = site(server, "MULTICOPY mc/* mcdst", timeout)
                print(f"  {server.name:8} MULTICOPY of {files} files in {elapsed * 1000:.0f} ms", flush=True)
            finally:
                remove_tree(source)
                remove_tree(os.path.join(root, "mcdst"))
        self.resident(server, "multicopy", lambda: self.while_watched(server, multicopy))

    def noop_during_delete(self, server: ServerUnderTest):
        timeout = self.arguments.timeout
        files = self.arguments.tree_files
        folder = os.path.join(server.root_dir, "wdel")
        make_files(folder, files)
        outcome = []
        try:
            with login(server, timeout) as other:
                def delete():
                    started = time.perf_counter()
                    outcome.append(site_reply(server, "DELETE wdel/f*", timeout))
                    outcome.append(time.perf_counter() - started)
                deleter = threading.Thread(target=delete)
                noops = []
                deleter.start()
                while deleter.is_alive():  # until the delete has been answered
                    started = time.perf_counter()
                    other.voidcmd("NOOP")
                    noops.append((time.perf_counter() - started) * 1000)
                deleter.join()
        finally:
            remove_tree(folder)
        if not noops:
            raise clients.ClientError(f"{server.name}: the delete ended before the first NOOP")
        self.record(server, "deep_noop_max", max(noops))
        self.record(server, "deep_noop_median", statistics.median(noops))
        self.record(server, "deep_delete", outcome[1] * 1000)
        print(f"  {server.name:8} SITE DELETE of {files} files by a wildcard: {outcome[0]} in "
              f"{outcome[1] * 1000:.0f} ms; {len(noops)} NOOPs meanwhile, median {statistics.median(noops):.1f} ms, "
              f"at most {max(noops):.1f} ms", flush=True)
