"""Parts closing, windows, pipelined and connections: every client answered in time, whatever the others do.

closing: a client that reads a small download to its end and closes its data connection only after the closing
reply: the time from the end of the data (the client reads it) to the 226, in PASV and in PORT.

windows: sessions that each ask for a small download whose data connection they never read, with a receive
window kept small: the server has handed the file to the system and waits, with the data and its end not yet
acknowledged, for as long as the client likes. The server's processor time meanwhile, in % of one core.

pipelined: one session sends DEPTH "CWD d" lines at once into a tree that deep; meanwhile another, logged-in
session sends NOOP after NOOP and a new client connects now and then: how long each NOOP waits for its reply, and
each new client for its greeting.

connections: a crowd of connections that are greeted and never log in, then leave: the server's memory before
and some time after.

The crowds of this file need more descriptors than one process may have, so they are held by helper processes
(this file run with --hold). Talks only to 127.0.0.1.
"""

import argparse
import os
import re
import selectors
import socket
import subprocess
import sys
import threading
import time

import clients
from servers import HOST, ServerUnderTest

# The folder of each server's root that holds the deep tree of part pipelined (deeptrees.make_chain).
CHAIN = "pipelined-chain"
# Connections a helper process holds, and how many it opens at once (few enough for the listen queue).
PER_HOLDER = 5000
WAVE = 2000


class Control:
    """A control connection read line by line, with the time each final reply arrived."""

    def __init__(self, port: int, timeout: float):
        self.sock = socket.create_connection((HOST, port), timeout=timeout)
        self.buffer = b""

    def line(self) -> str:
        while b"\r\n" not in self.buffer:  # bounded by the socket's timeout
            chunk = self.sock.recv(4096)
            if not chunk:
                raise clients.ClientError("the server closed the control connection")
            self.buffer += chunk
        line, self.buffer = self.buffer.split(b"\r\n", 1)
        return line.decode("latin-1")

    def reply(self) -> str:
        """The final line of the next reply (continuation lines skipped)."""
        line = self.line()
        while not re.match(r"^\d{3} ", line):  # bounded by the socket's timeout
            line = self.line()
        return line

    def command(self, text: str) -> str:
        self.sock.sendall(text.encode("latin-1") + b"\r\n")
        return self.reply()

    def expect(self, text: str, code: str) -> str:
        answer = self.command(text)
        if not answer.startswith(code):
            raise clients.ClientError(f"{text.split()[0]} answered {answer!r}")
        return answer

    def close(self):
        self.sock.close()


def log_in(server: ServerUnderTest, timeout: float) -> Control:
    control = Control(server.port, timeout)
    if not control.reply().startswith("220"):
        raise clients.ClientError(f"{server.name}: no greeting")
    control.expect(f"USER {server.user}", "331")
    control.expect(f"PASS {server.password}", "230")
    control.expect("TYPE I", "200")
    return control


def passive_address(answer: str) -> tuple[str, int]:
    numbers = re.search(r"\((\d+),(\d+),(\d+),(\d+),(\d+),(\d+)\)", answer)
    if not numbers:
        raise clients.ClientError(f"PASV answered {answer!r}")
    return HOST, int(numbers.group(5)) * 256 + int(numbers.group(6))


# ---------------------------------------------------------------------------
# closing
# ---------------------------------------------------------------------------

def closing_latency(server: ServerUnderTest, names: list[str], size: int, mode: str, timeout: float) -> list[float]:
    """Milliseconds from the end of each download's data (read by the client) to its 226, the data connection
    closed only afterwards; passive (mode "pasv") or active ("port")."""
    control = log_in(server, timeout)
    latencies = []
    try:
        for name in names:
            if mode == "pasv":
                data = socket.create_connection(passive_address(control.command("PASV")), timeout=timeout)
                control.sock.sendall(f"RETR {name}\r\n".encode())
            else:
                listener = socket.create_server((HOST, 0))
                listener.settimeout(timeout)
                port = listener.getsockname()[1]
                control.expect(f"PORT {HOST.replace('.', ',')},{port // 256},{port % 256}", "200")
                control.sock.sendall(f"RETR {name}\r\n".encode())
                data, _ = listener.accept()
                listener.close()
            data.settimeout(timeout)
            try:
                opening = control.reply()
                if not opening.startswith(("150", "125")):
                    raise clients.ClientError(f"{server.name}: RETR answered {opening!r}")
                received = 0
                while True:  # bounded: the server ends the data, or the timeout ends the wait
                    chunk = data.recv(65536)
                    if not chunk:
                        break
                    received += len(chunk)
                ended = time.perf_counter()
                closing = control.reply()
                latencies.append((time.perf_counter() - ended) * 1000)
            finally:
                data.close()
            if received != size or not closing.startswith("226"):
                raise clients.ClientError(f"{server.name}: {name}: {received} bytes, then {closing!r}")
    finally:
        control.close()
    return latencies


# ---------------------------------------------------------------------------
# windows
# ---------------------------------------------------------------------------

def closed_windows(server: ServerUnderTest, count: int, name: str, seconds: float, settle: float,
                   timeout: float) -> float:
    """The server's processor time, in % of one core, while Count sessions each wait with a download whose
    data connection's receive window the client keeps closed."""
    held = []
    try:
        with clients.SessionCrowd(server, count) as crowd:
            crowd.log_in(timeout)
            for session in crowd.sessions:
                session.sock.setblocking(True)
                session.sock.settimeout(timeout)
                control = Control.__new__(Control)
                control.sock, control.buffer = session.sock, b""
                answer = control.command("PASV")
                data = socket.socket()
                # The smallest window the system allows; the client never reads.
                data.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 1)
                data.settimeout(timeout)
                data.connect(passive_address(answer))
                control.expect(f"RETR {name}", "150")
                held.append(data)
            time.sleep(settle)
            before = server.cpu_ns()
            time.sleep(seconds)
            spent = server.cpu_ns() - before
            for session in crowd.sessions:
                session.sock.close()
                session.sock = None
    finally:
        for data in held:
            data.close()
    return spent / 1e9 / seconds * 100


# ---------------------------------------------------------------------------
# pipelined
# ---------------------------------------------------------------------------

def pipelined(server: ServerUnderTest, depth: int, timeout: float) -> tuple[list[float], list[float]]:
    """(NOOP latencies, greeting latencies) in ms, taken while one session works through Depth pipelined CWD
    lines down the chain of folders CHAIN."""
    prober = log_in(server, timeout)
    burst = log_in(server, timeout)
    burst.expect(f"CWD {CHAIN}", "250")
    answered = [0]

    def read_burst():
        try:
            for _ in range(depth):  # one reply per line
                burst.reply()
                answered[0] += 1
        except (OSError, clients.ClientError):
            answered[0] = depth

    noops, greetings = [], []
    reader = threading.Thread(target=read_burst, daemon=True)
    try:
        reader.start()
        burst.sock.sendall(b"CWD d\r\n" * depth)
        deadline = time.monotonic() + timeout
        turn = 0
        while answered[0] < depth and time.monotonic() < deadline:  # until the burst is answered
            started = time.perf_counter()
            if turn % 10 == 9:
                with socket.create_connection((HOST, server.port), timeout=timeout) as fresh:
                    if not fresh.recv(4096):
                        raise clients.ClientError(f"{server.name}: a new client got no greeting")
                greetings.append((time.perf_counter() - started) * 1000)
            else:
                prober.expect("NOOP", "200")
                noops.append((time.perf_counter() - started) * 1000)
            turn += 1
            time.sleep(0.002)
        reader.join(timeout)
    finally:
        prober.close()
        burst.close()
    if not noops:
        raise clients.ClientError(f"{server.name}: the burst was answered before the first NOOP")
    return noops, greetings


# ---------------------------------------------------------------------------
# connections
# ---------------------------------------------------------------------------

def hold(port: int, count: int, timeout: float) -> int:
    """Helper process: opens Count connections in waves, waits for each one's first line, says how they were
    answered ("greeted refused unanswered"), waits for a line on standard input, closes them all."""
    held = []
    greeted = refused = unanswered = 0
    for start in range(0, count, WAVE):  # bounded by the count
        selector = selectors.DefaultSelector()
        for _ in range(min(WAVE, count - start)):
            sock = socket.socket()
            sock.setblocking(False)
            sock.connect_ex((HOST, port))
            selector.register(sock, selectors.EVENT_READ)
            held.append(sock)
        waiting = min(WAVE, count - start)
        deadline = time.monotonic() + timeout
        while waiting and time.monotonic() < deadline:  # each event settles one connection
            for key, _ in selector.select(timeout=max(0.0, deadline - time.monotonic())):
                try:
                    first = key.fileobj.recv(512)
                except OSError:
                    first = b""
                greeted += first.startswith(b"220")
                refused += not first.startswith(b"220")
                selector.unregister(key.fileobj)
                waiting -= 1
        unanswered += waiting
        selector.close()
    print(greeted, refused, unanswered, flush=True)
    sys.stdin.readline()
    for sock in held:
        sock.close()
    return 0


def crowd_of_connections(server: ServerUnderTest, count: int, timeout: float, while_held=None) -> tuple[int, int, int]:
    """Connections that are greeted (or refused) and never log in, Count in all, held by helper processes, then
    closed; While_held is called with all of them open. (greeted, refused, unanswered)."""
    holders = []
    totals = [0, 0, 0]
    try:
        for start in range(0, count, PER_HOLDER):  # one holder after another: the listen queue is short
            holder = subprocess.Popen([sys.executable, os.path.abspath(__file__), "--hold", str(server.port),
                                       str(min(PER_HOLDER, count - start)), str(timeout)],
                                      stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
            holders.append(holder)
            words = holder.stdout.readline().split()
            if len(words) != 3:
                raise clients.ClientError(f"{server.name}: a holder of connections failed")
            totals = [total + int(word) for total, word in zip(totals, words)]
        if while_held:
            while_held()
    finally:
        for holder in holders:
            try:
                holder.stdin.write("\n")
                holder.stdin.flush()
            except OSError:
                pass
        for holder in holders:
            try:
                holder.wait(timeout)
            except subprocess.TimeoutExpired:
                holder.kill()
                holder.wait()
    return totals[0], totals[1], totals[2]


def percentile(values: list[float], share: float) -> float:
    ordered = sorted(values)
    return ordered[min(len(ordered) - 1, int(share * len(ordered)))]


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--hold", nargs=3, metavar=("PORT", "COUNT", "TIMEOUT"), required=True)
    port, count, timeout = parser.parse_args().hold
    return hold(int(port), int(count), float(timeout))


if __name__ == "__main__":
    sys.exit(main())
