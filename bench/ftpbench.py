#!/usr/bin/env python3
"""Transfer benchmark: the bare engine (minimal-ftpd), the full server (DvFtpSrv) and vsftpd, side by side on loopback.

Measures, in alternation over several rounds, single-stream download and upload throughput of a big
file, many small files downloaded one after another in one session, a LIST of a big folder, the time
for a crowd of clients to connect and log in at once, and the server's memory with that crowd logged
in and idle. Prints the median of each figure for every server and their ratios, stated so that a
ratio above 1 means the first-named server is better, and checks the targets.

Run as root (vsftpd needs it); see README.md. Talks only to 127.0.0.1 and stops everything it started.
"""

import argparse
import contextlib
import ftplib
import glob
import mmap
import os
import resource
import shutil
import statistics
import subprocess
import sys
import tempfile
import time
from dataclasses import dataclass

import answered
import bannerlatency
import clients
import deeptrees
import flood as floodpart
import ownnetwork
import servers

MIB = 1024 * 1024
PARTS = ("transfer", "files", "uploads", "paths", "mirror", "mirrors", "isolated", "ports", "listing", "crowd",
         "burst", "churn", "memory", "banner", "flood", "deep", "closing", "windows", "pipelined",
         "connections")
SERVERS = ("ours", "dvftpsrv", "vsftpd")
# The ratios printed, each as (server, compared with); above 1 the first is better.
RATIOS = (("ours", "vsftpd"), ("dvftpsrv", "vsftpd"), ("dvftpsrv", "ours"))
KIB = 1024
# Crowds that are only there to be logged in (for the memory they take, or to have come and gone) log in in
# waves small enough for the listen queue (net.core.somaxconn is often 4096), and reconnect to vsftpd when no
# greeting has come after CROWD_RECONNECT seconds: its short queue overflows even so, and the connections it
# drops would wait for ever. The others are waited for, since a reconnect leaves the first connection counted
# as a session until the server sees it closed.
CROWD_WAVE = 2000
CROWD_RECONNECT = 0.5


def crowd_patience(server: servers.ServerUnderTest) -> float | None:
    return CROWD_RECONNECT if server.name == "vsftpd" else None
REPO_ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


@dataclass(frozen=True)
class Target:
    """A server's goal for one figure: a ratio against another server (at least `bound`), or, without
    `against`, a value below `bound`."""
    server: str
    bound: float
    against: str = ""

    def text(self) -> str:
        if self.against:
            return f"{self.server}:{self.against} >= {self.bound:g}"
        return f"{self.server} < {self.bound:g}"

    def met(self, medians: dict[str, float], higher_is_better: bool) -> bool | None:
        """None when a server it needs was not measured (or a figure is zero)."""
        value = medians.get(self.server)
        if value is None:
            return None
        if not self.against:
            return value < self.bound
        other = medians.get(self.against)
        if not other or not value:
            return None
        return ratio(value, other, higher_is_better) >= self.bound


@dataclass(frozen=True)
class Figure:
    part: str
    key: str
    label: str
    unit: str
    higher_is_better: bool
    targets: tuple[Target, ...] = ()
    # A figure computed from two others of the same server: the first's median over the second's.
    quotient_of: tuple[str, str] | None = None
    # The servers the figure applies to (the others show "-"); empty: all.
    only: tuple[str, ...] = ()


def ratio(value: float, other: float, higher_is_better: bool) -> float:
    return value / other if higher_is_better else other / value


def figures(arguments: argparse.Namespace) -> list[Figure]:
    size_mib, crowd = arguments.size_mib, arguments.clients
    size = f"{size_mib // 1024} GiB" if size_mib % 1024 == 0 else f"{size_mib} MiB"
    as_fast = (Target("ours", 1, "vsftpd"),)
    transfer = (Target("ours", 1, "vsftpd"), Target("dvftpsrv", 1, "vsftpd"))
    small_memory = (Target("ours", 12), Target("dvftpsrv", 12))
    per_file = (Target("ours", 1.2, "vsftpd"), Target("dvftpsrv", 1.2, "vsftpd"))
    listings = (Target("ours", 1, "vsftpd"), Target("dvftpsrv", 1, "vsftpd"))
    linear = tuple(Target(name, 12) for name in SERVERS)
    small, big = arguments.entries, arguments.big_entries
    small_kib, bursts = arguments.small_kib, arguments.bursts
    rows = [
        Figure("transfer", "download", f"download {size}, one stream", "MiB/s", True, transfer),
        Figure("transfer", "upload", f"upload {size}, one stream", "MiB/s", True, transfer),
        Figure("files", "small_files", f"{arguments.small_files} files of {small_kib} KiB, one session",
               "ms", False, as_fast + (Target("dvftpsrv", 1 / 1.2, "ours"),)),
        Figure("uploads", "small_uploads", f"{arguments.small_files} uploads of {small_kib} KiB, one session",
               "ms", False, per_file + (Target("dvftpsrv", 1 / 1.3, "ours"),)),
        Figure("mirror", "mirror", f"lftp mirror of {arguments.mirror_files} files of {small_kib} KiB", "ms",
               False, per_file),
    ]
    levels, folders, sizes = arguments.deep_levels, arguments.virtual_folders, arguments.size_commands
    # DvFtpSrv beside the engine: as for the small downloads and uploads above.
    for key, what, policy in (("get", "files", 1.2), ("put", "uploads", 1.3)):
        rows += [
            Figure("paths", f"flat_{key}", f"{arguments.small_files} {what} of {small_kib} KiB, flat", "ms", False,
                   (Target("dvftpsrv", 1 / policy, "ours"),)),
            Figure("paths", f"deep_{key}", f"  the same {levels} folders deep", "ms", False,
                   (Target("dvftpsrv", 1 / policy, "ours"),)),
            Figure("paths", f"deep_{key}_cost", f"  {levels} folders deep x flat", "", False,
                   (Target("ours", 1.2), Target("dvftpsrv", 1.2)), (f"deep_{key}", f"flat_{key}")),
        ]
    rows += [
        Figure("paths", "size_plain", f"{sizes} SIZE, no virtual folders", "ms", False),
        Figure("paths", "size_virtual", f"{sizes} SIZE, {folders} virtual folders", "ms", False,
               only=("dvftpsrv",)),
        Figure("paths", "size_virtual_cost", f"  {folders} virtual folders x none", "", False,
               (Target("dvftpsrv", 1.2),), ("size_virtual", "size_plain"), only=("dvftpsrv",)),
    ]
    for command in ("LIST", "NLST"):
        key = command.lower()
        rows += [
            Figure("listing", f"{key}_small", f"{command} of {small} entries", "ms", False, listings),
            Figure("listing", f"{key}_big", f"{command} of {big} entries", "ms", False, listings),
            Figure("listing", f"{key}_scaling", f"  {big} cost x that of {small}", "", False, linear,
                   (f"{key}_big", f"{key}_small")),
        ]
    runs = arguments.mirror_runs
    rows += [
        Figure("mirrors", "mirror_first", f"lftp mirror of {arguments.mirror_files} files, run 1 of {runs}", "ms",
               False),
        Figure("mirrors", "mirror_last", f"lftp mirror of {arguments.mirror_files} files, run {runs} of {runs}",
               "ms", False),
        Figure("mirrors", "mirror_drift", f"  run {runs} takes x the time of run 1", "", False,
               tuple(Target(name, 1.2) for name in SERVERS), ("mirror_last", "mirror_first")),
    ]
    runs, ends = arguments.isolated_runs, isolated_ends(arguments.isolated_runs)
    rows += [
        Figure("isolated", "isolated_failed", f"lftp mirrors not whole, {runs} in own net", "", False,
               (Target("ours", 1), Target("dvftpsrv", 1))),
        Figure("isolated", "isolated_first", f"  own net: mirror, runs 1-{ends}, median", "ms", False),
        Figure("isolated", "isolated_last", f"  own net: mirror, runs {runs - ends + 1}-{runs}, median", "ms",
               False),
        Figure("isolated", "isolated_drift", f"  last {ends} take x the time of the first {ends}", "", False,
               (Target("ours", 1.15), Target("dvftpsrv", 1.15)), ("isolated_last", "isolated_first")),
        Figure("isolated", "isolated_cpu_first", f"  server CPU per mirror, runs 1-{ends}", "ms", False),
        Figure("isolated", "isolated_cpu_last", f"  server CPU per mirror, runs {runs - ends + 1}-{runs}", "ms",
               False),
        Figure("isolated", "isolated_cpu_drift", "  CPU of the last x the first", "", False, (),
               ("isolated_cpu_last", "isolated_cpu_first")),
    ]
    transfers, connects = arguments.port_transfers, arguments.port_connects
    small = f"{arguments.small_files} files"
    rows += [
        Figure("ports", "ports_files_fresh", f"{small}, own net, fresh", "ms", False),
        Figure("ports", "ports_files_after", f"{small}, after {transfers} transfers", "ms", False),
        Figure("ports", "ports_files_drift", "  after x fresh", "", False,
               (Target("ours", 1.15), Target("dvftpsrv", 1.15)), ("ports_files_after", "ports_files_fresh")),
        Figure("ports", "ports_cpu_fresh", f"  server CPU for {small}, fresh", "ms", False),
        Figure("ports", "ports_cpu_after", f"  server CPU for {small}, after", "ms", False),
        Figure("ports", "ports_cpu_drift", "  CPU after x fresh", "", False, (),
               ("ports_cpu_after", "ports_cpu_fresh")),
        Figure("ports", "ports_waiting_mean", "  closed connections per port they hold", "", False),
        Figure("ports", "ports_waiting_most", "  closed connections on the busiest port", "", False),
        Figure("ports", "ports_connects_fresh", f"{connects} outgoing connects, fresh", "ms", False),
        Figure("ports", "ports_connects_after", f"{connects} outgoing connects, after {transfers}", "ms", False),
        Figure("ports", "ports_connects_failed", f"  outgoing connects failed after {transfers}", "", False,
               (Target("ours", 1), Target("dvftpsrv", 1))),
    ]
    for row in list(rows):
        if row.key in ("small_files", "small_uploads"):
            label = row.label.split(",")[0]
            rows += [
                Figure("churn", f"{row.key}_fresh", f"{label}, fresh", "ms", False),
                Figure("churn", f"{row.key}_after", f"{label}, after {arguments.churn} sessions", "ms", False),
                Figure("churn", f"{row.key}_drift", "  after x fresh", "", False,
                       tuple(Target(name, 1.1) for name in SERVERS), (f"{row.key}_after", f"{row.key}_fresh")),
            ]
    rows += [
        Figure("churn", "churn_rss_before", "server RSS before the crowd", "MiB", False),
        Figure("churn", "churn_rss_after", f"server RSS {arguments.churn_rest:g} s after the crowd left", "MiB", False),
        Figure("churn", "churn_rss_drift", "  after x before", "", False,
               tuple(Target(name, 2) for name in SERVERS), ("churn_rss_after", "churn_rss_before")),
        Figure("churn", "churn_anon_before", "  of it anonymous (heap), before", "MiB", False),
        Figure("churn", "churn_anon_after", "  of it anonymous (heap), after", "MiB", False),
        Figure("churn", "churn_anon_drift", "  after x before", "", False,
               tuple(Target(name, 2) for name in SERVERS), ("churn_anon_after", "churn_anon_before")),
    ]
    rows += [
        Figure("crowd", "crowd_total", f"{crowd} clients log in at once", "ms", False,
               (Target("ours", 3, "vsftpd"), Target("dvftpsrv", 10, "vsftpd"))),
        Figure("crowd", "crowd_median", "  one of them, median", "ms", False),
        Figure("crowd", "crowd_slowest", "  one of them, slowest", "ms", False),
        Figure("crowd", "reconnects", "  reconnects after no greeting", "", False),
        Figure("crowd", "crowd_cpu", "  server's processor time a login", "us", False),
        Figure("crowd", "crowd_virtual_total", f"  the same, an account of {arguments.virtual_folders} virtual folders",
               "ms", False, only=("dvftpsrv",)),
        Figure("crowd", "crowd_virtual_cpu", "  server's processor time a login", "us", False, only=("dvftpsrv",)),
        Figure("burst", "burst_small", f"{bursts[0]} clients log in at once", "ms", False),
        Figure("burst", "burst_big", f"{bursts[1]} clients log in at once", "ms", False),
        Figure("burst", "burst_scaling", f"  {bursts[1]} take x the time of {bursts[0]}", "", False,
               tuple(Target(name, 3) for name in SERVERS), ("burst_big", "burst_small")),
        Figure("burst", "burst_failed", f"  failed logins of {bursts[1]}", "", False,
               tuple(Target(name, 0.5) for name in SERVERS)),
        Figure("burst", "burst_refused", f"  421 refusals of {bursts[1]}", "", False),
        Figure("banner", "banner_p50", f"greeting, {arguments.banner_listers} LIST {big} + "
               f"{arguments.banner_deep} deep, p50", "ms", False),
        Figure("banner", "banner_p99", "  the same, p99", "ms", False,
               (Target("dvftpsrv", 100), Target("dvftpsrv", 1, "vsftpd"))),
    ]
    if arguments.greeting_timeout is not None:
        wait = f"{arguments.greeting_timeout:g} s"
        rows += [
            Figure("burst", "impatient_small", f"{bursts[0]} log in, reconnect after {wait}", "ms", False),
            Figure("burst", "impatient_big", f"{bursts[1]} log in, reconnect after {wait}", "ms", False),
            Figure("burst", "impatient_scaling", f"  {bursts[1]} take x the time of {bursts[0]}", "", False,
                   (), ("impatient_big", "impatient_small")),
            Figure("burst", "impatient_reconnects", f"  reconnects of {bursts[1]}", "", False),
        ]
    flooders = arguments.flood_sessions
    rows += [
        Figure("flood", "flood_memory", f"{flooders} send 16 KiB of empty lines behind RETR", "KiB", False,
               (Target("ours", 64), Target("dvftpsrv", 64))),
        Figure("flood", "flood_freed", "  then close: all let go after", "ms", False,
               (Target("ours", 1000), Target("dvftpsrv", 1000))),
    ]
    small_tree, big_tree = arguments.tree_levels
    for key, what in (("copy", "SITE COPY"), ("zip", "SITE ZIP"), ("buildtree", "SITE BUILDTREE")):
        rows += [
            Figure("deep", f"deep_{key}_{small_tree}", f"{what} of a tree {small_tree} deep", "ms", False,
                   only=("dvftpsrv",)),
            Figure("deep", f"deep_{key}_{big_tree}", f"{what} of a tree {big_tree} deep", "ms", False,
                   only=("dvftpsrv",)),
            Figure("deep", f"deep_{key}_scaling", f"  {big_tree} deep x {small_tree} deep", "", False,
                   (Target("dvftpsrv", 20),), (f"deep_{key}_{big_tree}", f"deep_{key}_{small_tree}"),
                   only=("dvftpsrv",)),
        ]
    rows += [Figure("deep", "deep_cwd", f"{arguments.tree_cwd} pipelined CWD down a chain", "ms", False)]
    rest = f"{arguments.tree_rest:g} s"
    for key, what in (("deltree", f"SITE DELTREE of {arguments.tree_deltree} levels"),
                      ("unzip", f"{arguments.tree_unzips} SITE UNZIP of {arguments.tree_archive_entries} entries"),
                      ("multicopy", f"SITE MULTICOPY of {arguments.tree_files} files")):
        rows += [
            Figure("deep", f"deep_mem_{key}_before", f"RSS before {what}", "MiB", False, only=("dvftpsrv",)),
            Figure("deep", f"deep_mem_{key}_after", f"  {rest} after it", "MiB", False, only=("dvftpsrv",)),
            Figure("deep", f"deep_mem_{key}_excess", "  after - max(2 x before, before + 50)", "MiB", False,
                   (Target("dvftpsrv", 0.5),), only=("dvftpsrv",)),
        ]
    rows += [
        Figure("deep", "deep_delete", f"SITE DELETE of {arguments.tree_files} files by a wildcard", "ms", False,
               only=("dvftpsrv",)),
        Figure("deep", "deep_noop_median", "  another session's NOOP meanwhile, median", "ms", False,
               only=("dvftpsrv",)),
        Figure("deep", "deep_noop_max", "  the same, at most", "ms", False, only=("dvftpsrv",)),
    ]
    closing = arguments.closing_files
    at_most_vsftpd = (Target("ours", 1, "vsftpd"), Target("dvftpsrv", 1, "vsftpd"))
    rows += [
        Figure("closing", "closing_pasv", f"226 after the data's end, {closing} files, PASV", "ms", False,
               at_most_vsftpd),
        Figure("closing", "closing_port", "  the same, PORT", "ms", False, at_most_vsftpd),
        Figure("windows", "windows_cpu", f"CPU, {arguments.windows} downloads waiting on closed windows", "%",
               False, (Target("ours", 5), Target("dvftpsrv", 5)), only=("ours", "dvftpsrv")),
        Figure("pipelined", "pipelined_noop_max", f"NOOP during {arguments.pipelined_depth} pipelined CWD, slowest",
               "ms", False, (Target("ours", 20), Target("dvftpsrv", 20))),
        Figure("pipelined", "pipelined_noop_p99", "  the same, p99", "ms", False),
        Figure("pipelined", "pipelined_noop_p50", "  the same, median", "ms", False),
        Figure("pipelined", "pipelined_greeting_max", "  a new client's greeting meanwhile, slowest", "ms", False),
    ]
    connections, rested = arguments.connections, arguments.churn_rest
    engines = ("ours", "dvftpsrv")
    rows += [
        Figure("connections", "connections_rss_before", f"server RSS before {connections} connections", "MiB", False,
               only=engines),
        Figure("connections", "connections_rss_after", f"  {rested:g} s after they left, never logged in", "MiB",
               False, only=engines),
        Figure("connections", "connections_rss_drift", "  after x before", "", False,
               tuple(Target(name, 2) for name in engines), ("connections_rss_after", "connections_rss_before"),
               only=engines),
        Figure("connections", "connections_anon_before", "  of it anonymous (heap), before", "MiB", False,
               only=engines),
        Figure("connections", "connections_anon_after", "  of it anonymous (heap), after", "MiB", False,
               only=engines),
        Figure("connections", "connections_anon_drift", "  after x before", "", False,
               tuple(Target(name, 2) for name in engines), ("connections_anon_after", "connections_anon_before"),
               only=engines),
        Figure("connections", "connections_cpu", "  CPU while they are held", "%", False, only=engines),
        Figure("connections", "connections_refused", "  of them refused (421)", "", False, only=engines),
        Figure("connections", "connections_unanswered", "  of them unanswered", "", False,
               tuple(Target(name, 1) for name in engines), only=engines),
    ]
    for count in arguments.idle_sessions:
        rows += [
            Figure("memory", f"pss_per_session_{count}", f"memory per idle session of {count}, PSS", "KiB", False,
                   small_memory),
            Figure("memory", f"rss_per_session_{count}", f"memory per idle session of {count}, RSS", "KiB", False),
            Figure("memory", f"pss_total_{count}", f"server PSS, {count} idle sessions", "MiB", False,
                   (Target("dvftpsrv", 120),) if count >= 10000 else ()),
            Figure("memory", f"rss_total_{count}", f"server RSS, {count} idle sessions", "MiB", False),
            Figure("memory", f"processes_{count}", f"server processes, {count} sessions", "", False),
        ]
    return rows


def isolated_ends(runs: int) -> int:
    """How many mirrors at each end of part isolated are compared: five, fewer when there are few runs."""
    return max(1, min(5, runs // 2))


# Figures whose value of every round is printed below the table, not only their median.
EVERY_ROUND = ("burst_failed", "burst_refused", "burst_reconnects", "impatient_failed", "impatient_refused",
               "impatient_reconnects", "mirror_runs", "isolated_runs", "isolated_cpu_runs")


def default_workdir() -> str:
    """A memory file system where there is one, so that the disk's speed is not measured."""
    if os.path.isdir("/dev/shm") and os.access("/dev/shm", os.W_OK):
        return "/dev/shm"
    return tempfile.gettempdir()


def parse_arguments() -> argparse.Namespace:
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--ours", help="path of minimal-ftpd (default: build*/tests/support/minimal-ftpd, "
                                       "preferring a build without sanitizers)")
    parser.add_argument("--dvftpsrv", help="path of the server program DvFtpSrv (default: build*/server/app/DvFtpSrv, "
                                           "preferring a build without sanitizers)")
    parser.add_argument("--account-fixture", help="path of account-fixture, which stores DvFtpSrv's account "
                                                  "(default: the one of DvFtpSrv's build)")
    parser.add_argument("--vsftpd", default="/usr/sbin/vsftpd", help="path of vsftpd")
    parser.add_argument("--only", help="comma-separated servers to measure: " + ", ".join(SERVERS) +
                        " (default: all)")
    parser.add_argument("--parts", default=",".join(PARTS),
                        help="comma-separated parts to measure: " + ", ".join(PARTS) + " (default: all)")
    parser.add_argument("--rounds", type=int, default=5, help="rounds of alternating measurements (1..20)")
    parser.add_argument("--size-mib", type=int, default=1024, help="size of the transferred file (1..16384)")
    parser.add_argument("--clients", type=int, default=500, help="concurrent sessions (1..5000)")
    parser.add_argument("--small-files", type=int, default=200,
                        help="small files downloaded one after another in one session (1..10000)")
    parser.add_argument("--small-kib", type=int, default=4, help="size of each small file in KiB (1..1024)")
    parser.add_argument("--deep-levels", type=int, default=10,
                        help="paths part: folders the deep files and uploads lie below (1..100)")
    parser.add_argument("--virtual-folders", type=int, default=300,
                        help="paths and crowd parts: virtual folders of DvFtpSrv's second account (1..5000)")
    parser.add_argument("--size-commands", type=int, default=2000,
                        help="paths part: SIZE commands sent one after another in one session (1..100000)")
    parser.add_argument("--entries", type=int, default=10000, help="entries of the smaller listed folder (1..200000)")
    parser.add_argument("--big-entries", type=int, default=100000,
                        help="entries of the bigger listed folder (1..1000000)")
    parser.add_argument("--mirror-files", type=int, default=1000,
                        help="small files of the folder lftp mirrors (1..10000)")
    parser.add_argument("--mirror-runs", type=int, default=10,
                        help="lftp mirrors in a row of part mirrors, whose last is compared with the first (2..100)")
    parser.add_argument("--isolated-runs", type=int, default=40,
                        help="lftp mirrors in a row of part isolated, each server with the client in a network of "
                             "their own (1..200)")
    parser.add_argument("--isolated-ports", default="",
                        help="the ephemeral port range LOW-HIGH of the networks of parts isolated and ports "
                             "(default: the system's default range, 32768-60999)")
    parser.add_argument("--port-transfers", type=int, default=40000,
                        help="small downloads part ports makes between its two measurements, each leaving its "
                             "closed data connection in the system for a minute (1..200000)")
    parser.add_argument("--port-connects", type=int, default=1000,
                        help="outgoing connections part ports starts from the machine's own ports before and after "
                             "those transfers (1..20000)")
    parser.add_argument("--churn", type=int, default=10000,
                        help="sessions that log in at once and leave between the two measurements of part churn "
                             "(1..20000)")
    parser.add_argument("--churn-rest", type=float, default=65.0,
                        help="seconds part churn waits after the crowd has left, so that the connections it closed "
                             "have left the system (TIME_WAIT, 60 s) and only what the server keeps is measured "
                             "(0..600)")
    parser.add_argument("--flood-sessions", type=int, default=1000,
                        help="sessions that send empty lines behind a waiting RETR in part flood (1..10000)")
    parser.add_argument("--closing-files", type=int, default=50,
                        help="closing part: small downloads, each in PASV and in PORT, whose client closes the data "
                             "connection only after the 226 (1..10000)")
    parser.add_argument("--windows", type=int, default=1000,
                        help="windows part: sessions waiting with a download whose receive window stays closed "
                             "(1..5000)")
    parser.add_argument("--windows-seconds", type=float, default=10.0,
                        help="windows part: seconds over which the server's CPU is taken (1..600)")
    parser.add_argument("--pipelined-depth", type=int, default=3000,
                        help="pipelined part: depth of the tree and CWD lines sent at once (1..20000)")
    parser.add_argument("--connections", type=int, default=20000,
                        help="connections part: connections that are greeted and leave without logging in "
                             "(1..100000)")
    parser.add_argument("--idle-sessions", default="1000,10000",
                        help="comma-separated counts of idle sessions whose memory is measured (each 1..20000)")
    parser.add_argument("--bursts", default="2000,5000",
                        help="the two crowd sizes of the login burst, smaller first (each 1..10000)")
    parser.add_argument("--banner-listers", type=int, default=100,
                        help="banner part: sessions listing the big folder meanwhile (1..1000)")
    parser.add_argument("--banner-deep", type=int, default=8,
                        help="banner part: sessions sending 4 KiB deep-path SIZE lines meanwhile (0..100)")
    parser.add_argument("--banner-seconds", type=float, default=10.0,
                        help="banner part: seconds of new clients, one every 50 ms, per round")
    parser.add_argument("--tree-levels", default="300,3000",
                        help="deep part: the two depths of the trees SITE COPY, ZIP and BUILDTREE work on, "
                             "smaller first (each 1..30000)")
    parser.add_argument("--tree-cwd", type=int, default=3000,
                        help="deep part: CWD sent at once down a chain of folders (1..30000)")
    parser.add_argument("--tree-deltree", type=int, default=20000,
                        help="deep part: levels of the tree SITE DELTREE removes (1..100000)")
    parser.add_argument("--tree-archive-entries", type=int, default=1000000,
                        help="deep part: entries of the archive several sessions SITE UNZIP at once (1..5000000)")
    parser.add_argument("--tree-unzips", type=int, default=8,
                        help="deep part: sessions that SITE UNZIP that archive at once (1..64)")
    parser.add_argument("--tree-files", type=int, default=200000,
                        help="deep part: files SITE MULTICOPY copies and SITE DELETE removes by a wildcard "
                             "(1..2000000)")
    parser.add_argument("--tree-rest", type=float, default=30.0,
                        help="deep part: seconds after a job before the server's memory is read again (0..600)")
    parser.add_argument("--settle", type=float, default=1.0, help="seconds idle sessions rest before measuring")
    parser.add_argument("--greeting-timeout", type=float, default=None,
                        help="seconds an impatient client waits for the greeting before it reconnects; given, the "
                             "crowd uses such clients and the bursts are measured with them too (by default "
                             "clients wait; 0.5 suits vsftpd best)")
    parser.add_argument("--vsftpd-option", action="append", default=[], metavar="KEY=VALUE",
                        help="an extra line for vsftpd's configuration (repeatable), e.g. isolate_network=NO")
    parser.add_argument("--timeout", type=float, default=120.0, help="time limit of one measurement, seconds")
    parser.add_argument("--pasv-range", default="20000-29999",
                        help="vsftpd's passive port range (ten mirrors in a row need thousands of ports)")
    parser.add_argument("--workdir", default=default_workdir(),
                        help="where the temporary folder with the served files goes (default: /dev/shm, a memory "
                             "file system, where there is one, else the system's temporary folder)")
    arguments = parser.parse_args()
    if not (1 <= arguments.rounds <= 20 and 1 <= arguments.size_mib <= 16384 and 1 <= arguments.clients <= 5000
            and 0 <= arguments.settle <= 60 and 1 <= arguments.timeout <= 3600
            and (arguments.greeting_timeout is None or 0.1 <= arguments.greeting_timeout <= 60)
            and 2 <= arguments.mirror_runs <= 100 and 1 <= arguments.isolated_runs <= 200
            and 1 <= arguments.churn <= 20000 and 1 <= arguments.port_transfers <= 200000
            and 1 <= arguments.port_connects <= 20000 and 1 <= arguments.flood_sessions <= 10000
            and 0 <= arguments.churn_rest <= 600
            and 1 <= arguments.closing_files <= 10000 and 1 <= arguments.windows <= 5000
            and 1 <= arguments.windows_seconds <= 600 and 1 <= arguments.pipelined_depth <= 20000
            and 1 <= arguments.connections <= 100000
            and 1 <= arguments.small_files <= 10000
            and 1 <= arguments.small_kib <= 1024 and 1 <= arguments.entries <= 200000
            and 1 <= arguments.deep_levels <= 100 and 1 <= arguments.virtual_folders <= 5000
            and 1 <= arguments.size_commands <= 100000
            and 1 <= arguments.big_entries <= 1000000 and 1 <= arguments.mirror_files <= 10000):
        parser.error("a count or time is out of its range")
    bursts = arguments.bursts.split(",")
    if len(bursts) != 2 or not all(b.isdigit() and 1 <= int(b) <= 10000 for b in bursts):
        parser.error("--bursts takes two crowd sizes, e.g. 2000,5000")
    arguments.bursts = (int(bursts[0]), int(bursts[1]))
    depths = arguments.tree_levels.split(",")
    if len(depths) != 2 or not all(d.isdigit() and 1 <= int(d) <= 30000 for d in depths):
        parser.error("--tree-levels takes two depths, e.g. 300,3000")
    arguments.tree_levels = (int(depths[0]), int(depths[1]))
    if not (1 <= arguments.tree_cwd <= 30000 and 1 <= arguments.tree_deltree <= 100000
            and 1 <= arguments.tree_archive_entries <= 5000000 and 1 <= arguments.tree_unzips <= 64
            and 1 <= arguments.tree_files <= 2000000 and 0 <= arguments.tree_rest <= 600):
        parser.error("a count or time of the deep part is out of its range")
    counts = arguments.idle_sessions.split(",")
    if not all(c.isdigit() and 1 <= int(c) <= 20000 for c in counts):
        parser.error("--idle-sessions takes counts of sessions, e.g. 1000,10000")
    arguments.idle_sessions = [int(c) for c in counts]
    low, _, high = arguments.pasv_range.partition("-")
    if not (low.isdigit() and high.isdigit() and 1024 <= int(low) <= int(high) <= 65535):
        parser.error("--pasv-range must be LOW-HIGH within 1024..65535")
    arguments.pasv_range = (int(low), int(high))
    if arguments.isolated_ports:
        low, _, high = arguments.isolated_ports.partition("-")
        if not (low.isdigit() and high.isdigit() and 1024 <= int(low) < int(high) <= 65535):
            parser.error("--isolated-ports must be LOW-HIGH within 1024..65535")
        arguments.isolated_ports = (int(low), int(high))
    arguments.servers = [name for name in SERVERS if name in (arguments.only or ",".join(SERVERS)).split(",")]
    if not arguments.servers or not set((arguments.only or "ours").split(",")) <= set(SERVERS):
        parser.error(f"--only takes a comma-separated list of {', '.join(SERVERS)}")
    arguments.parts = [part.strip() for part in arguments.parts.split(",") if part.strip()]
    if not arguments.parts or not set(arguments.parts) <= set(PARTS):
        parser.error(f"--parts takes a comma-separated list of {', '.join(PARTS)}")
    for option in arguments.vsftpd_option:
        key, equals, value = option.partition("=")
        if not (equals and key.replace("_", "").isalnum() and "\n" not in value):
            parser.error(f"--vsftpd-option wants KEY=VALUE, got {option!r}")
    return arguments


def is_sanitized(binary: str) -> bool:
    with open(binary, "rb") as file, mmap.mmap(file.fileno(), 0, access=mmap.ACCESS_READ) as image:
        return image.find(b"__asan_init") >= 0


def find_program(explicit: str | None, where: tuple[str, ...], option: str) -> str:
    """The program named on the command line, else the first one of a build folder, preferring a build
    without sanitizers; a sanitized one gets a warning, since its figures mean little."""
    if explicit:
        candidates = [explicit]
    else:
        candidates = sorted(glob.glob(os.path.join(REPO_ROOT, "build*", *where)))
        candidates.sort(key=is_sanitized)  # a build without sanitizers first
    for candidate in candidates:
        if os.path.isfile(candidate) and os.access(candidate, os.X_OK):
            if is_sanitized(candidate):
                print(f"ftpbench: warning: {candidate} is built with sanitizers; its figures are not "
                      "representative (build one without, see README.md)", file=sys.stderr)
            return os.path.abspath(candidate)
    sys.exit(f"ftpbench: {where[-1]} not found; build it (see README.md) or pass {option} PATH")


def find_fixture(explicit: str | None, dvftpsrv: str) -> str:
    """account-fixture of the same build as DvFtpSrv (build/server/app/DvFtpSrv), so both read the
    files in the same way."""
    if explicit:
        return find_program(explicit, ("account-fixture",), "--account-fixture")
    build = os.path.dirname(os.path.dirname(os.path.dirname(dvftpsrv)))
    beside = os.path.join(build, "tests", "support", "account-fixture")
    if os.access(beside, os.X_OK):
        return beside
    sys.exit(f"ftpbench: {beside} not found; build it (see README.md) or pass --account-fixture PATH")


def raise_file_limit(needed: int):
    """Each session costs the client one descriptor and the server one or more: raise the soft limit
    (up to the hard one), which the servers started afterwards inherit."""
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    wanted = needed if hard == resource.RLIM_INFINITY else min(needed, hard)
    if soft != resource.RLIM_INFINITY and soft < wanted:
        resource.setrlimit(resource.RLIMIT_NOFILE, (wanted, hard))
    if wanted < needed:
        print(f"ftpbench: open-file limit {wanted} is below the {needed} wanted", file=sys.stderr)


def make_big_file(folder: str, size: int) -> str:
    """A file of random bytes, so no layer can shortcut the transfer by compressing or by holes."""
    path = os.path.join(folder, "big.bin")
    block = os.urandom(16 * MIB)
    with open(path, "wb") as file:
        written = 0
        while written < size:  # bounded by size
            part = min(len(block), size - written)
            file.write(block[:part] if part < len(block) else block)
            written += part
        # On the disk before the first round: the kernel writing back a gigabyte of dirty pages meanwhile
        # would slow whichever server is measured first.
        file.flush()
        os.fsync(file.fileno())
    os.chmod(path, 0o644)
    return path


def check_upload(server: servers.ServerUnderTest, source: str, index: int, size: int):
    """The upload landed whole: same size, and the same bytes at the start, middle and end."""
    path = server.upload_path(index)
    try:
        actual = os.path.getsize(path)
        if actual != size:
            raise clients.ClientError(f"{server.name}: uploaded file has {actual} bytes, expected {size}")
        with open(source, "rb") as expected, open(path, "rb") as landed:
            for offset in (0, size // 2, max(0, size - MIB)):
                expected.seek(offset)
                landed.seek(offset)
                if expected.read(MIB) != landed.read(MIB):
                    raise clients.ClientError(f"{server.name}: uploaded bytes differ near offset {offset}")
    finally:
        if os.path.exists(path):
            os.remove(path)


def wait_until_idle(server: servers.ServerUnderTest, timeout: float):
    """After a crowd leaves, a forking server must reap its session processes before the next figure."""
    deadline = time.monotonic() + timeout
    while server.process_count() > 1 and time.monotonic() < deadline:
        time.sleep(0.05)
    time.sleep(0.2)
    server.check_running()


def time_wait_per_port(but: int) -> dict[int, int]:
    """How many closed connections wait out their time (TIME_WAIT) on each local port of the calling thread's
    network, other than the port But (the server's own)."""
    counts: dict[int, int] = {}
    with open("/proc/thread-self/net/tcp", encoding="ascii") as table:
        next(table)
        for line in table:
            fields = line.split()
            if fields[3] == "06":
                port = int(fields[1].split(":")[1], 16)
                if port != but:
                    counts[port] = counts.get(port, 0) + 1
    return counts


def make_folder_of_files(parent: str, name: str, count: int, size: int, digits: int) -> str:
    """A folder of Count files of random bytes, named so that they sort as numbered."""
    folder = os.path.join(parent, name)
    os.mkdir(folder, 0o755)
    for index in range(count):  # bounded by count
        path = os.path.join(folder, f"f{index:0{digits}d}.bin")
        with open(path, "wb") as file:
            file.write(os.urandom(size))
        os.chmod(path, 0o644)
    return folder


class Benchmark:
    SMALL_FOLDER = "small"
    MIRRORED_FOLDER = "mirrored"
    LISTED_FOLDERS = {"small": "listed", "big": "listed-big"}

    def __init__(self, arguments: argparse.Namespace, big_file: str | None, workdir: str):
        self.arguments = arguments
        self.big_file = big_file
        self.workdir = workdir
        self.size = arguments.size_mib * MIB
        self.uploads = 0
        self.results: dict[str, dict[str, list[float]]] = {}
        self.failures: dict[str, dict[str, str]] = {}
        self.small_names = [f"{self.SMALL_FOLDER}/f{index:05d}.bin" for index in range(arguments.small_files)]
        # The folder the deep files lie in: DEEP_LEVELS folders below the root ("d01/d02/...").
        self.deep_folder = "/".join(f"d{level:02d}" for level in range(1, arguments.deep_levels + 1))
        self.deep_names = [f"{self.deep_folder}/f{index:05d}.bin" for index in range(arguments.small_files)]
        self.small_sources: list[str] = []
        self.deep_trees = deeptrees.DeepTrees(arguments, workdir, self.record)

    def place_fixtures(self, workdir: str, started: list[servers.ServerUnderTest]):
        """The small files and the big folders, the very same files in each server's root."""
        parts = self.arguments.parts
        if any(part in parts for part in ("files", "uploads", "churn", "ports", "paths", "closing", "windows")):
            source = make_folder_of_files(workdir, "small-source", self.arguments.small_files,
                                          self.arguments.small_kib * KIB, 5)
            self.small_sources = sorted(entry.path for entry in os.scandir(source))
            for server in started:
                server.place_folder(source, self.SMALL_FOLDER)
                if "paths" in parts:
                    server.place_files(source, self.deep_folder)
        if "mirror" in parts or "mirrors" in parts or "isolated" in parts:
            source = make_folder_of_files(workdir, "mirror-source", self.arguments.mirror_files,
                                          self.arguments.small_kib * KIB, 5)
            for server in started:
                server.place_folder(source, self.MIRRORED_FOLDER)
        if "banner" in parts:
            bannerlatency.place_folder(workdir, started, self.arguments.big_entries)
        if "flood" in parts:
            for server in started:
                floodpart.place_file(server)
        if "pipelined" in parts:
            for server in started:
                deeptrees.make_chain(os.path.join(server.root_dir, answered.CHAIN), self.arguments.pipelined_depth)
        if "listing" in parts:
            for size, count in (("small", self.arguments.entries), ("big", self.arguments.big_entries)):
                source = make_folder_of_files(workdir, f"listed-{size}-source", count, 0, 7)
                for server in started:
                    server.place_folder(source, self.LISTED_FOLDERS[size])

    def remove_fixtures(self, started: list[servers.ServerUnderTest]):
        """What the removal of the temporary folder cannot take: the deep trees."""
        if "pipelined" in self.arguments.parts:
            for server in started:
                deeptrees.remove_tree(os.path.join(server.root_dir, answered.CHAIN))

    def files(self, server: servers.ServerUnderTest, suffix: str = "", key: str = "small_files"):
        elapsed = clients.download_many(server, self.small_names, self.arguments.small_kib * KIB,
                                        self.arguments.timeout)
        self.record(server, key + suffix, elapsed * 1000)
        print(f"  {server.name:8} {len(self.small_names)} small files in {elapsed * 1000:.1f} ms", flush=True)

    def small_uploads(self, server: servers.ServerUnderTest, suffix: str = ""):
        self.uploads += 1
        names = [server.upload_name(f"{self.uploads}-{index:05d}") for index in range(len(self.small_sources))]
        try:
            elapsed = clients.upload_many(server, self.small_sources, names, self.arguments.timeout)
        finally:
            for name in names:
                landed = os.path.join(server.upload_dir, os.path.basename(name))
                if os.path.exists(landed):
                    os.remove(landed)
        self.record(server, "small_uploads" + suffix, elapsed * 1000)
        print(f"  {server.name:8} {len(names)} small uploads in {elapsed * 1000:.1f} ms", flush=True)

    def paths(self, server: servers.ServerUnderTest):
        """The small downloads and uploads with flat names and with names DEEP_LEVELS folders deep, and SIZE
        answered to an account without virtual folders and (DvFtpSrv) to one with many: what a path costs
        by its depth and by the virtual folders of the account it is mapped for."""
        kib = self.arguments.small_kib * KIB
        timeout = self.arguments.timeout
        for key, names in (("flat_get", self.small_names), ("deep_get", self.deep_names)):
            elapsed = clients.download_many(server, names, kib, timeout)
            self.record(server, key, elapsed * 1000)
        for key, folder in (("flat_put", ""), ("deep_put", self.deep_folder)):
            self.uploads += 1
            where = server.make_upload_folder(folder) if folder else server.upload_folder
            names = [f"{where}/upload-{self.uploads}-{index:05d}.bin" if where else
                     f"upload-{self.uploads}-{index:05d}.bin" for index in range(len(self.small_sources))]
            landed = os.path.join(server.upload_dir, folder) if folder else server.upload_dir
            try:
                elapsed = clients.upload_many(server, self.small_sources, names, timeout, landed)
            finally:
                for name in names:
                    path = os.path.join(landed, os.path.basename(name))
                    if os.path.exists(path):
                        os.remove(path)
            self.record(server, key, elapsed * 1000)
        count = self.arguments.size_commands
        accounts = [("size_plain", None)]
        if server.alias_account:
            accounts.append(("size_virtual", server.alias_account))
        for key, account in accounts:
            elapsed = clients.size_many(server, self.small_names[0], kib, count, timeout, account)
            self.record(server, key, elapsed * 1000)
        shown = {key: values[-1] for key, values in self.results[server.name].items()
                 if key in ("flat_get", "deep_get", "flat_put", "deep_put", "size_plain", "size_virtual")}
        print(f"  {server.name:8} paths: " + ", ".join(f"{key} {value:.1f} ms" for key, value in shown.items()),
              flush=True)

    def mirror(self, server: servers.ServerUnderTest):
        target = tempfile.mkdtemp(prefix="mirror-", dir=self.workdir)
        try:
            elapsed = clients.mirror_folder(server, self.MIRRORED_FOLDER, target, self.arguments.mirror_files,
                                            self.arguments.timeout)
        finally:
            shutil.rmtree(target, ignore_errors=True)
        self.record(server, "mirror", elapsed * 1000)
        print(f"  {server.name:8} lftp mirror of {self.arguments.mirror_files} files in {elapsed * 1000:.1f} ms",
              flush=True)

    def listing(self, server: servers.ServerUnderTest):
        for size, count in (("small", self.arguments.entries), ("big", self.arguments.big_entries)):
            for command in ("LIST", "NLST"):
                self.measure(server, f"{command.lower()}_{size}", lambda: self.list_once(server, command, size, count))

    def list_once(self, server: servers.ServerUnderTest, command: str, size: str, count: int):
        elapsed = clients.list_folder(server, self.LISTED_FOLDERS[size], count, self.arguments.timeout, command)
        self.record(server, f"{command.lower()}_{size}", elapsed * 1000)
        print(f"  {server.name:8} {command} of {count} entries in {elapsed * 1000:.1f} ms", flush=True)

    def banner(self, server: servers.ServerUnderTest):
        p50, p99, failed = bannerlatency.measure(server, self.arguments.banner_listers, self.arguments.banner_deep,
                                                 self.arguments.banner_seconds, self.arguments.timeout)
        self.record(server, "banner_p50", p50)
        self.record(server, "banner_p99", p99)
        print(f"  {server.name:8} greeting under load: p50 {p50:.1f} ms, p99 {p99:.1f} ms, "
              f"{failed} load sessions failed", flush=True)
        wait_until_idle(server, self.arguments.timeout)

    def burst(self, server: servers.ServerUnderTest):
        kinds = [("burst", None)]
        if self.arguments.greeting_timeout is not None:
            kinds.append(("impatient", self.arguments.greeting_timeout))
        for kind, greeting_timeout in kinds:
            for size, count in (("small", self.arguments.bursts[0]), ("big", self.arguments.bursts[1])):
                with clients.SessionCrowd(server, count, greeting_timeout) as crowd:
                    timing = crowd.log_in(self.arguments.timeout, tolerate_failures=True)
                self.record(server, f"{kind}_{size}", timing.total * 1000)
                if size == "big":
                    self.record(server, f"{kind}_failed", timing.failed)
                    self.record(server, f"{kind}_refused", timing.refused)
                    self.record(server, f"{kind}_reconnects", timing.reconnects)
                why = f" (first: {timing.failure})" if timing.failure else ""
                print(f"  {server.name:8} {count} logins at once in {timing.total * 1000:.1f} ms, {timing.failed} "
                      f"failed{why}, {timing.refused} refused (421), {timing.reconnects} reconnects "
                      f"(benchmark's own CPU {timing.client_cpu * 1000:.1f} ms)", flush=True)
                wait_until_idle(server, self.arguments.timeout)

    def mirrors(self, server: servers.ServerUnderTest):
        """Mirrors in a row: each leaves its data connections behind in the system (TIME_WAIT), and the
        last must not take much longer than the first."""
        times = []
        for _ in range(self.arguments.mirror_runs):
            target = tempfile.mkdtemp(prefix="mirror-", dir=self.workdir)
            try:
                times.append(clients.mirror_folder(server, self.MIRRORED_FOLDER, target, self.arguments.mirror_files,
                                                   self.arguments.timeout) * 1000)
            finally:
                shutil.rmtree(target, ignore_errors=True)
        self.record(server, "mirror_first", times[0])
        self.record(server, "mirror_last", times[-1])
        self.record(server, "mirror_runs", " ".join(f"{value:.0f}" for value in times))
        print(f"  {server.name:8} {len(times)} lftp mirrors in a row: " + ", ".join(f"{v:.0f}" for v in times) + " ms",
              flush=True)

    def isolated(self, server: servers.ServerUnderTest):
        """Mirrors in a row with the server and lftp in a network of their own: loopback only, nothing else of
        the machine using its ports, so that the closed connections the mirrors leave (TIME_WAIT, a minute)
        are all that takes them. Every mirror must arrive whole. The server runs there for the part, and
        again where it was afterwards."""
        runs = self.arguments.isolated_runs
        times, failed, cpu = [], [], []
        server.stop()
        try:
            with ownnetwork.OwnNetwork(self.arguments.isolated_ports or None):
                server.start()
                try:
                    for run in range(runs):
                        target = tempfile.mkdtemp(prefix="mirror-", dir=self.workdir)
                        cpu_before = server.cpu_ns()
                        try:
                            times.append(clients.mirror_folder(server, self.MIRRORED_FOLDER, target,
                                                               self.arguments.mirror_files,
                                                               self.arguments.timeout) * 1000)
                        except (clients.ClientError, subprocess.SubprocessError) as error:
                            failed.append(f"run {run + 1}: {str(error).strip().splitlines()[0]}")
                            times.append(float("nan"))
                        finally:
                            shutil.rmtree(target, ignore_errors=True)
                        cpu.append((server.cpu_ns() - cpu_before) / 1e6)
                finally:
                    server.stop()
        finally:
            server.start()
        self.record(server, "isolated_failed", len(failed))
        ends = isolated_ends(runs)
        for key, stretch in (("isolated_first", times[:ends]), ("isolated_last", times[-ends:])):
            whole = [value for value in stretch if value == value]  # mirrors that failed are left out
            if whole:
                self.record(server, key, statistics.median(whole))
        if server.forks_sessions:  # the CPU of a session process that has ended is not counted
            cpu = []
        if cpu:
            self.record(server, "isolated_cpu_first", statistics.median(cpu[:ends]))
            self.record(server, "isolated_cpu_last", statistics.median(cpu[-ends:]))
            self.record(server, "isolated_cpu_runs", " ".join(f"{value:.0f}" for value in cpu))
        self.record(server, "isolated_runs", " ".join(f"{value:.0f}" for value in times))
        ports = "ports %d-%d" % self.arguments.isolated_ports if self.arguments.isolated_ports else "default ports"
        print(f"  {server.name:8} {runs} lftp mirrors in a network of their own ({ports}), {len(failed)} not whole: " +
              ", ".join(f"{v:.0f}" for v in times) + " ms", flush=True)
        for reason in failed:
            print(f"  {server.name:8}   {reason}", file=sys.stderr, flush=True)

    def ports(self, server: servers.ServerUnderTest):
        """Passive set-up after many transfers, with the server and the client in a network of their own
        (loopback only, nothing else of the machine using its ports): the small downloads on a fresh server,
        then many more small downloads as fast as one client makes them (each leaves its closed data
        connection in the system for a minute, TIME_WAIT), then the small downloads again at once, while
        those closed connections are still there. Each side takes the quickest of three goes (the fresh one
        after a go unmeasured that warms the server up), and the server's processor time for them, which
        the other work on the machine hardly moves. Outgoing connections from the machine's own ports, as
        the machine's other programs make them, are timed before and after: the passive ports must not
        starve them. The server runs there for the part, and again where it was afterwards."""
        transfers, connects = self.arguments.port_transfers, self.arguments.port_connects
        server.stop()
        try:
            with ownnetwork.OwnNetwork(self.arguments.isolated_ports or None):
                server.start()
                try:
                    fresh = clients.outgoing_connects(connects, self.arguments.timeout)
                    # A first go unmeasured: what a server does once per file (the day's first download
                    # of a file is logged, later ones are not) is not counted against the fresh figure.
                    clients.download_many(server, self.small_names, self.arguments.small_kib * KIB,
                                          self.arguments.timeout)
                    self.timed_files(server, "ports_files_fresh", "ports_cpu_fresh")
                    names = [self.small_names[0]] * transfers
                    started = time.perf_counter()
                    clients.download_many(server, names, self.arguments.small_kib * KIB,
                                          max(self.arguments.timeout, transfers / 100))
                    spent = time.perf_counter() - started
                    waiting = time_wait_per_port(server.port)
                    self.timed_files(server, "ports_files_after", "ports_cpu_after")
                    after = clients.outgoing_connects(connects, self.arguments.timeout)
                finally:
                    server.stop()
        finally:
            server.start()
        if waiting:
            self.record(server, "ports_waiting_mean", sum(waiting.values()) / len(waiting))
            self.record(server, "ports_waiting_most", max(waiting.values()))
        self.record(server, "ports_connects_fresh", fresh.seconds * 1000)
        self.record(server, "ports_connects_after", after.seconds * 1000)
        self.record(server, "ports_connects_failed", after.failed)
        print(f"  {server.name:8} {transfers} transfers in {spent:.1f} s, leaving {sum(waiting.values())} closed "
              f"connections on {len(waiting)} ports (at most {max(waiting.values(), default=0)} on one); "
              f"{connects} outgoing connects "
              f"{fresh.seconds * 1000:.1f} ms fresh, {after.seconds * 1000:.1f} ms after ({after.failed} failed"
              f"{': ' + after.failure if after.failure else ''})", flush=True)

    def timed_files(self, server: servers.ServerUnderTest, key: str, cpu_key: str, goes: int = 3):
        """The small downloads, three times: the quickest go, and the least processor time the server spent
        on one (not for a server whose sessions are processes that end with them)."""
        times, cpu = [], []
        for _ in range(goes):
            before = server.cpu_ns()
            times.append(clients.download_many(server, self.small_names, self.arguments.small_kib * KIB,
                                               self.arguments.timeout) * 1000)
            cpu.append((server.cpu_ns() - before) / 1e6)
        self.record(server, key, min(times))
        if not server.forks_sessions:
            self.record(server, cpu_key, min(cpu))
        print(f"  {server.name:8} {len(self.small_names)} small files: " + ", ".join(f"{v:.1f}" for v in times) +
              " ms" + ("" if server.forks_sessions else ", server CPU " + ", ".join(f"{v:.1f}" for v in cpu) +
                       " ms"), flush=True)

    @staticmethod
    def crowd_in_waves(stack: contextlib.ExitStack, server: servers.ServerUnderTest, count: int):
        """Crowds of at most CROWD_WAVE sessions that make up count, each closed with the stack; the caller
        logs each in before the next is made."""
        for start in range(0, count, CROWD_WAVE):
            yield stack.enter_context(clients.SessionCrowd(server, min(CROWD_WAVE, count - start),
                                                           crowd_patience(server)))

    def churn(self, server: servers.ServerUnderTest):
        """Small downloads and uploads on a fresh server, then again after a crowd has logged in at once and
        left: what the server keeps of the crowd must not slow down the sessions that follow."""
        server.restart()
        self.files(server, "_fresh")
        self.small_uploads(server, "_fresh")
        before = server.memory()
        with contextlib.ExitStack() as stack:
            timings = [crowd.log_in(self.arguments.timeout, tolerate_failures=True)
                       for crowd in self.crowd_in_waves(stack, server, self.arguments.churn)]
        failed = sum(timing.failed for timing in timings)
        why = next((f" (first: {timing.failure})" for timing in timings if timing.failure), "")
        print(f"  {server.name:8} {self.arguments.churn} sessions logged in ({failed} failed{why}) and left",
              flush=True)
        wait_until_idle(server, self.arguments.timeout)
        time.sleep(self.arguments.churn_rest)
        after = server.memory()
        self.record(server, "churn_rss_before", before.rss_kib / 1024)
        self.record(server, "churn_rss_after", after.rss_kib / 1024)
        self.record(server, "churn_anon_before", before.anon_kib / 1024)
        self.record(server, "churn_anon_after", after.anon_kib / 1024)
        print(f"  {server.name:8} RSS {before.rss_kib} KiB before the crowd, {after.rss_kib} KiB "
              f"{self.arguments.churn_rest:g} s after it left (anonymous {before.anon_kib} -> {after.anon_kib} KiB)",
              flush=True)
        self.files(server, "_after")
        self.small_uploads(server, "_after")

    def flood(self, server: servers.ServerUnderTest):
        """Memory a flooding session costs the server (per session, RSS), and how long after the clients
        close the server still holds them (their descriptors, or for vsftpd their processes)."""
        count = self.arguments.flood_sessions
        per_session, freed_ms, sent = floodpart.run(server, count, 16 * KIB, self.arguments.settle,
                                                    self.arguments.timeout, crowd_patience(server))
        self.record(server, "flood_memory", per_session)
        self.record(server, "flood_freed", freed_ms)
        print(f"  {server.name:8} {count} sessions sent {sent // count} bytes of empty lines each: "
              f"{per_session:.1f} KiB each, let go {freed_ms:.0f} ms after they closed", flush=True)

    def closing(self, server: servers.ServerUnderTest):
        """The 226 of a client that closes its data connection only after it, from the end of the data."""
        names = self.small_names[:self.arguments.closing_files]
        size = self.arguments.small_kib * KIB
        shown = []
        for mode in ("pasv", "port"):
            latencies = answered.closing_latency(server, names, size, mode, self.arguments.timeout)
            self.record(server, f"closing_{mode}", statistics.median(latencies))
            shown.append(f"{mode.upper()} median {statistics.median(latencies):.1f} ms, "
                         f"slowest {max(latencies):.1f} ms")
        print(f"  {server.name:8} 226 after the data's end: " + "; ".join(shown), flush=True)

    def windows(self, server: servers.ServerUnderTest):
        """The server's CPU while downloads wait for clients whose receive windows stay closed."""
        if server.forks_sessions:
            print(f"  {server.name:8} windows: skipped (a process per session, each blocked in its write)", flush=True)
            return
        server.restart()
        count = self.arguments.windows
        percent = answered.closed_windows(server, count, self.small_names[0], self.arguments.windows_seconds,
                                          self.arguments.settle, self.arguments.timeout)
        self.record(server, "windows_cpu", percent)
        print(f"  {server.name:8} {count} downloads waiting on closed windows: {percent:.2f}% of a core over "
              f"{self.arguments.windows_seconds:g} s", flush=True)
        wait_until_idle(server, self.arguments.timeout)

    def pipelined(self, server: servers.ServerUnderTest):
        """Another session's NOOP, and a new client's greeting, while one session's pipelined CWDs are served."""
        depth = self.arguments.pipelined_depth
        noops, greetings = answered.pipelined(server, depth, self.arguments.timeout)
        self.record(server, "pipelined_noop_max", max(noops))
        self.record(server, "pipelined_noop_p99", answered.percentile(noops, 0.99))
        self.record(server, "pipelined_noop_p50", statistics.median(noops))
        if greetings:
            self.record(server, "pipelined_greeting_max", max(greetings))
        print(f"  {server.name:8} during {depth} pipelined CWD: {len(noops)} NOOP, median "
              f"{statistics.median(noops):.1f} ms, slowest {max(noops):.1f} ms; {len(greetings)} greetings, slowest "
              f"{max(greetings, default=0):.1f} ms", flush=True)

    def connections(self, server: servers.ServerUnderTest):
        """Memory before a crowd of connections that never log in and some time after it left, and the CPU
        while it is there (the crowd may be more than the server's descriptors)."""
        if server.forks_sessions:
            print(f"  {server.name:8} connections: skipped (a process per connection)", flush=True)
            return
        server.restart()
        time.sleep(self.arguments.settle)
        before = server.memory()
        cpu = []

        def take_cpu():
            time.sleep(self.arguments.settle)
            start = server.cpu_ns()
            time.sleep(5)
            cpu.append((server.cpu_ns() - start) / 1e9 / 5 * 100)

        count = self.arguments.connections
        greeted, refused, unanswered = answered.crowd_of_connections(server, count, self.arguments.timeout,
                                                                     take_cpu)
        wait_until_idle(server, self.arguments.timeout)
        time.sleep(self.arguments.churn_rest)
        after = server.memory()
        self.record(server, "connections_rss_before", before.rss_kib / 1024)
        self.record(server, "connections_rss_after", after.rss_kib / 1024)
        self.record(server, "connections_anon_before", before.anon_kib / 1024)
        self.record(server, "connections_anon_after", after.anon_kib / 1024)
        self.record(server, "connections_cpu", cpu[0])
        self.record(server, "connections_refused", refused)
        self.record(server, "connections_unanswered", unanswered)
        print(f"  {server.name:8} {count} connections: {greeted} greeted, {refused} refused, {unanswered} "
              f"unanswered, {cpu[0]:.1f}% CPU while held; RSS {before.rss_kib} KiB before, {after.rss_kib} KiB "
              f"{self.arguments.churn_rest:g} s after (anonymous {before.anon_kib} -> {after.anon_kib} KiB)",
              flush=True)

    def measure(self, server: servers.ServerUnderTest, key: str, measurement):
        """Runs one measurement; a failure is recorded for this server and figure, and the run goes on."""
        try:
            measurement()
        except (servers.ServerError, clients.ClientError, subprocess.SubprocessError, OSError,
                *ftplib.all_errors) as error:
            reason = str(error).strip().splitlines()[0] if str(error).strip() else type(error).__name__
            self.failures.setdefault(server.name, {}).setdefault(key, reason)
            print(f"  {server.name:8} {key} FAILED: {reason}", file=sys.stderr, flush=True)
            if server.process.poll() is not None:
                print(f"  {server.name:8} exited; starting it again", file=sys.stderr, flush=True)
                server.restart()

    def median(self, name: str, row: Figure) -> float | None:
        """The server's median of a figure; None when it has no value (its measurements failed)."""
        if row.quotient_of:
            top, bottom = (self.median(name, Figure(row.part, key, "", "", row.higher_is_better))
                           for key in row.quotient_of)
            return top / bottom if top is not None and bottom else None
        values = [value for value in self.results.get(name, {}).get(row.key, []) if not isinstance(value, str)]
        return statistics.median(values) if values else None

    def record(self, server: servers.ServerUnderTest, key: str, value: float | str):
        self.results.setdefault(server.name, {}).setdefault(key, []).append(value)

    def transfer(self, server: servers.ServerUnderTest):
        down = clients.download(server, self.size, self.arguments.timeout)
        self.record(server, "download", self.size / MIB / down)
        self.uploads += 1
        up = clients.upload(server, self.big_file, self.uploads, self.arguments.timeout)
        check_upload(server, self.big_file, self.uploads, self.size)
        self.record(server, "upload", self.size / MIB / up)
        print(f"  {server.name:8} download {down:.3f} s, upload {up:.3f} s", flush=True)

    def crowd(self, server: servers.ServerUnderTest):
        """The crowd logs in, and (DvFtpSrv) again as the account with many virtual folders, each of whose
        roots a login opens: beside the time, the server's processor time for the logins, which the other
        work on the machine hardly moves."""
        count = self.arguments.clients
        for prefix, account in [("crowd", None)] + ([("crowd_virtual", server.alias_account)]
                                                    if server.alias_account else []):
            cpu_before = server.cpu_ns()
            with clients.SessionCrowd(server, count, self.arguments.greeting_timeout, account) as crowd:
                timing = crowd.log_in(self.arguments.timeout)
                cpu = (server.cpu_ns() - cpu_before) / count / 1000
            self.record(server, prefix + "_total", timing.total * 1000)
            self.record(server, prefix + "_cpu", cpu)
            if not account:
                self.record(server, "crowd_median", timing.median * 1000)
                self.record(server, "crowd_slowest", timing.slowest * 1000)
                self.record(server, "reconnects", timing.reconnects)
                self.record(server, "client_cpu", timing.client_cpu * 1000)
            print(f"  {server.name:8} {count} logins{' (virtual folders)' if account else ''} in "
                  f"{timing.total * 1000:.1f} ms, server CPU {cpu:.0f} us a login, {timing.reconnects} reconnects "
                  f"(benchmark's own CPU {timing.client_cpu * 1000:.1f} ms)", flush=True)
            wait_until_idle(server, self.arguments.timeout)

    def idle_memory(self, server: servers.ServerUnderTest):
        """Memory of a freshly started server, idle, then with a crowd logged in and idle, for each size of
        crowd. The fresh start keeps heap grown or cached by the transfers and earlier crowds out of both
        figures."""
        for count in self.arguments.idle_sessions:
            server.restart()
            time.sleep(self.arguments.settle)
            before = server.memory()
            with contextlib.ExitStack() as stack:
                crowds = list(self.crowd_in_waves(stack, server, count))
                for crowd in crowds:
                    crowd.log_in(self.arguments.timeout)
                time.sleep(self.arguments.settle)
                during = server.memory()
                for crowd in crowds:
                    crowd.check_alive(self.arguments.timeout)
            self.record(server, f"pss_per_session_{count}", (during.pss_kib - before.pss_kib) / count)
            self.record(server, f"rss_per_session_{count}", (during.rss_kib - before.rss_kib) / count)
            self.record(server, f"pss_total_{count}", during.pss_kib / 1024)
            self.record(server, f"rss_total_{count}", during.rss_kib / 1024)
            self.record(server, f"processes_{count}", during.processes)
            print(f"  {server.name:8} {count} idle: PSS {before.pss_kib} -> {during.pss_kib} KiB, "
                  f"RSS {before.rss_kib} -> {during.rss_kib} KiB, {during.processes} processes", flush=True)
            wait_until_idle(server, self.arguments.timeout)

    def run(self, started: list[servers.ServerUnderTest]):
        for round_number in range(self.arguments.rounds):
            # Alternate who goes first, so warm caches and CPU clocks favour neither side.
            order = started if round_number % 2 == 0 else list(reversed(started))
            print(f"round {round_number + 1} of {self.arguments.rounds}", flush=True)
            measures = {"transfer": self.transfer, "files": self.files, "uploads": self.small_uploads,
                        "paths": self.paths,
                        "mirror": self.mirror, "mirrors": self.mirrors, "isolated": self.isolated, "ports": self.ports,
                        "listing": self.listing,
                        "crowd": self.crowd, "burst": self.burst, "churn": self.churn, "memory": self.idle_memory,
                        "banner": self.banner, "flood": self.flood, "deep": self.deep_trees.run,
                        "closing": self.closing, "windows": self.windows, "pipelined": self.pipelined,
                        "connections": self.connections}
            for part in self.arguments.parts:
                for server in order:
                    self.measure(server, part, lambda: measures[part](server))

    def report(self, names: list[str], load: tuple[float, float]):
        pairs = [pair for pair in RATIOS if pair[0] in names and pair[1] in names]
        header = f"{'figure':38} {'unit':6}" + "".join(f" {name:>9}" for name in names)
        header += "".join(f" {first[:4] + ':' + second[:4]:>9}" for first, second in pairs)
        print(f"\nmedian of {self.arguments.rounds} round(s), loopback 127.0.0.1; load average (1 min) "
              f"{load[0]:.2f} at the start, {load[1]:.2f} at the end")
        print("ours: the bare engine (minimal-ftpd); dvftpsrv: the full server with its session policy")
        if pairs:
            print("a:b is the ratio of a to b, above 1 when a is better")
        print(header)
        missed = []
        for row in figures(self.arguments):
            if row.part not in self.arguments.parts:
                continue
            medians = {name: self.median(name, row) for name in names}
            medians = {name: value for name, value in medians.items() if value is not None}
            line = f"{row.label:38} {row.unit:6}" + "".join(
                f" {medians[name]:9.1f}" if name in medians else
                f" {'-' if row.only and name not in row.only else 'failed':>9}" for name in names)
            for first, second in pairs:
                if medians.get(first) and medians.get(second):
                    line += f" {ratio(medians[first], medians[second], row.higher_is_better):9.2f}"
                else:
                    line += f" {'-':>9}"
            checks = []
            for target in row.targets:
                met = target.met(medians, row.higher_is_better)
                if met is not None:
                    checks.append(f"{target.text()} {'ok' if met else 'MISSED'}")
                    if not met:
                        missed.append(f"{row.label.strip()}: {target.text()}")
            print(line + ("  target " + "; ".join(checks) if checks else ""))
        if missed:
            print("\ntargets missed: " + "; ".join(missed))
        for name in names:
            for key, reason in self.failures.get(name, {}).items():
                print(f"failed: {name}, {key}: {reason}")
        every = [(name, key, values) for name in names for key, values in self.results.get(name, {}).items()
                 if key in EVERY_ROUND]
        if every:
            print("\nevery round:")
        for name, key, values in every:
            shown = [value if isinstance(value, str) else f"{value:g}" for value in values]
            print(f"  {name:8} {key:22} " + " | ".join(shown))
        if "crowd" not in self.arguments.parts:
            return
        cpu = ", ".join(f"{name} {statistics.median(self.results[name]['client_cpu']):.1f} ms" for name in names
                        if self.results.get(name, {}).get("client_cpu"))
        print(f"\nCPU time of the benchmark process while the crowd logs in (its loopback TCP work included): {cpu}")


def main() -> int:
    arguments = parse_arguments()
    names = arguments.servers
    ours_binary = dvftpsrv_binary = fixture_binary = None
    if "ours" in names:
        ours_binary = find_program(arguments.ours, ("tests", "support", "minimal-ftpd"), "--ours")
        print(f"ours: {ours_binary}")
    if "dvftpsrv" in names:
        dvftpsrv_binary = find_program(arguments.dvftpsrv, ("server", "app", "DvFtpSrv"), "--dvftpsrv")
        fixture_binary = find_fixture(arguments.account_fixture, dvftpsrv_binary)
        print(f"dvftpsrv: {dvftpsrv_binary}")
    if "vsftpd" in names and not os.access(arguments.vsftpd, os.X_OK):
        sys.exit(f"ftpbench: {arguments.vsftpd} not found; run scripts/install-bench-deps as root")
    most = max(arguments.clients, *arguments.bursts, arguments.churn, *arguments.idle_sessions,
               arguments.flood_sessions, 2 * arguments.windows)
    raise_file_limit(2 * most + 256)
    # The crowd of part connections is held by helper processes; the servers' limits must take it.
    if "connections" in arguments.parts:
        most = max(most, arguments.connections)
    size = arguments.size_mib * MIB if "transfer" in arguments.parts else 0
    free = shutil.disk_usage(arguments.workdir).free
    if free < 2 * size + 512 * MIB:
        sys.exit(f"ftpbench: {free // MIB} MiB free in {arguments.workdir}, "
                 f"{(2 * size + 512 * MIB) // MIB} MiB needed")

    workdir = tempfile.mkdtemp(prefix="parvex-bench-", dir=arguments.workdir)
    print(f"served files in {workdir}")
    os.chmod(workdir, 0o755)
    started: list[servers.ServerUnderTest] = []
    benchmark = None
    try:
        big_file = make_big_file(workdir, size) if "transfer" in arguments.parts else None
        max_clients = most + 64
        for name in names:
            if name == "ours":
                started.append(servers.start_ours(ours_binary, workdir, big_file, max_clients))
            elif name == "dvftpsrv":
                virtual = arguments.virtual_folders if {"paths", "crowd"} & set(arguments.parts) else 0
                started.append(servers.start_dvftpsrv(dvftpsrv_binary, fixture_binary, workdir, big_file, virtual,
                                                      "deep" in arguments.parts))
            else:
                started.append(servers.start_vsftpd(arguments.vsftpd, workdir, big_file, max_clients,
                                                    arguments.pasv_range, arguments.vsftpd_option))
            print(f"{name}: pid {started[-1].process.pid}, port {started[-1].port}", flush=True)
        benchmark = Benchmark(arguments, big_file, workdir)
        benchmark.place_fixtures(workdir, started)
        load_at_start = os.getloadavg()[0]
        benchmark.run(started)
        benchmark.report(names, (load_at_start, os.getloadavg()[0]))
        return 0
    except (servers.ServerError, clients.ClientError, subprocess.CalledProcessError, *ftplib.all_errors) as error:
        print(f"ftpbench: {error}", file=sys.stderr)
        for server in started:
            if server.output():
                print(f"--- {server.name} output ---\n{server.output()}", file=sys.stderr)
        return 1
    finally:
        for server in started:
            server.stop()
        if benchmark:
            benchmark.remove_fixtures(started)
        if "deep" in arguments.parts:
            deeptrees.DeepTrees(arguments, workdir, None).clean(started)
        shutil.rmtree(workdir, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
