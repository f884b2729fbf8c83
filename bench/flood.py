"""Part flood: sessions that send empty lines behind a transfer waiting for its data connection, then go.

A crowd logs in; each session asks for a passive download (PASV, RETR) it never connects for and sends a run
of empty lines behind it. The server's memory grows by what it holds of those lines; then the clients close
their connections (with the replies unread, so the system resets them) and the time until the server has
let go of every session (its descriptors back to what they were before the crowd) is measured.
"""

import contextlib
import os
import time

import clients
from procmem import process_tree
from servers import ServerUnderTest

# Sessions that log in at once, few enough for the listen queue.
WAVE = 2000


def open_descriptors(server: ServerUnderTest) -> int:
    """Sockets and files the server's processes hold (a forking server's sessions each hold their own); the
    event descriptors of worker threads, which go with their threads, do not count."""
    count = 0
    for pid in process_tree(server.process.pid):
        folder = f"/proc/{pid}/fd"
        with contextlib.suppress(OSError):
            for name in os.listdir(folder):
                with contextlib.suppress(OSError):
                    count += not os.readlink(os.path.join(folder, name)).startswith(("anon_inode:", "pipe:"))
    return count


# The file each session asks for, in every server's root.
FILE_NAME = "flood.txt"


def place_file(server: ServerUnderTest):
    path = os.path.join(server.root_dir, FILE_NAME)
    with open(path, "wb") as file:
        file.write(b"asked for, never fetched\n")
    os.chmod(path, 0o644)


def flood(sessions: list, lines: bytes, timeout: float) -> int:
    """Sends PASV, RETR and the lines on every session, the lines as far as the server takes them without
    waiting for it; the bytes of lines sent in all."""
    command = f"PASV\r\nRETR {FILE_NAME}\r\n".encode()
    for session in sessions:
        session.sock.send(command)  # a fresh loopback socket takes a short command whole
    sent = 0
    pending = [(session.sock, 0) for session in sessions]
    deadline = time.monotonic() + timeout
    while pending and time.monotonic() < deadline:  # each pass sends on every socket, or drops it
        waiting = []
        for sock, offset in pending:
            try:
                taken = sock.send(lines[offset:])
            except OSError:  # full (the server takes no more now), or gone
                continue
            sent += taken
            if offset + taken < len(lines):
                waiting.append((sock, offset + taken))
        pending = waiting
    return sent


def run(server: ServerUnderTest, count: int, line_bytes: int, settle: float, timeout: float, patience):
    """(memory per flooding session in KiB of RSS, milliseconds until the server let go of them once they
    closed, the lines sent)."""
    server.restart()
    with clients.SessionCrowd(server, 1) as first:  # what the first session opens for good is open from here on
        first.log_in(timeout)
    time.sleep(settle)
    descriptors = open_descriptors(server)
    with contextlib.ExitStack() as stack:
        crowds = []
        for start in range(0, count, WAVE):
            crowd = stack.enter_context(clients.SessionCrowd(server, min(WAVE, count - start), patience))
            crowd.log_in(timeout)
            crowds.append(crowd)
        sessions = [session for crowd in crowds for session in crowd.sessions]
        time.sleep(settle)
        before = server.memory()
        sent = flood(sessions, b"\n" * line_bytes, timeout)
        time.sleep(settle)
        during = server.memory()
        for session in sessions:
            session.sock.close()
            session.sock = None
        closed = time.perf_counter()
        deadline = time.monotonic() + timeout
        while open_descriptors(server) > descriptors and time.monotonic() < deadline:
            time.sleep(0.01)
        freed = time.perf_counter() - closed
    return (during.rss_kib - before.rss_kib) / count, freed * 1000, sent
