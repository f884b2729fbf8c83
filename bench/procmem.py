"""Memory of a server's process tree, read from /proc.

A forking server spreads its sessions over many processes that share most of their pages, so the
resident set size (RSS) of each process counts the shared pages again and again. The proportional
set size (PSS) divides every shared page among the processes that map it, which makes the sum over
a process tree a fair figure for a forking and a single-process server alike. Both are summed here.
"""

import os
from dataclasses import dataclass


@dataclass(frozen=True)
class TreeMemory:
    processes: int
    pss_kib: int
    rss_kib: int
    anon_kib: int = 0  # the anonymous part of the RSS: heap and other private memory, no files


def _stat_fields(pid: int) -> list[bytes]:
    """The fields of /proc/PID/stat after the command name, from the state on; empty once gone."""
    try:
        with open(f"/proc/{pid}/stat", "rb") as stat:
            text = stat.read()
    except OSError:
        return []
    # The command name sits in parentheses and may itself hold spaces or parentheses.
    return text[text.rfind(b")") + 2:].split()


def _parent_of(pid: int) -> int | None:
    fields = _stat_fields(pid)
    return int(fields[1]) if len(fields) > 1 else None


def is_running(pid: int) -> bool:
    """True while the process exists and is not merely a zombie waiting to be reaped."""
    fields = _stat_fields(pid)
    return bool(fields) and fields[0] != b"Z"


def process_tree(root: int) -> list[int]:
    """The root process and all its living descendants."""
    children: dict[int, list[int]] = {}
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            parent = _parent_of(int(entry))
            if parent is not None:
                children.setdefault(parent, []).append(int(entry))
    tree, pending = [], [root]
    while pending:  # bounded: every pid of /proc is visited at most once (ppid links form a tree)
        pid = pending.pop()
        tree.append(pid)
        pending.extend(children.get(pid, []))
    return tree


def _rollup_kib(pid: int) -> tuple[int, int, int] | None:
    """(Pss, Rss, Anonymous) in KiB of one process, or None when it has gone meanwhile."""
    pss = rss = anon = None
    try:
        with open(f"/proc/{pid}/smaps_rollup", "r", encoding="ascii") as rollup:
            for line in rollup:
                key, _, rest = line.partition(":")
                if key == "Pss":
                    pss = int(rest.split()[0])
                elif key == "Rss":
                    rss = int(rest.split()[0])
                elif key == "Anonymous":
                    anon = int(rest.split()[0])
    except (OSError, ValueError):
        return None
    if pss is None or rss is None:
        return None
    return pss, rss, anon or 0


def tree_memory(root: int) -> TreeMemory:
    processes = pss = rss = anon = 0
    for pid in process_tree(root):
        figures = _rollup_kib(pid)
        if figures is not None:
            processes += 1
            pss += figures[0]
            rss += figures[1]
            anon += figures[2]
    return TreeMemory(processes, pss, rss, anon)


def tree_cpu_ns(root: int) -> int:
    """Nanoseconds the living processes of the tree have spent on a processor (every thread, user and
    system time), from the scheduler's own accounting: finer than the tick counts of /proc/PID/stat, and
    hardly moved by the other work on the machine, unlike the time on the wall. What processes that have
    ended spent is not counted."""
    total = 0
    for pid in process_tree(root):
        try:
            tasks = os.listdir(f"/proc/{pid}/task")
        except OSError:
            continue
        for task in tasks:
            try:
                with open(f"/proc/{pid}/task/{task}/schedstat", "r", encoding="ascii") as stat:
                    total += int(stat.read().split()[0])
            except (OSError, ValueError, IndexError):
                pass
    return total
