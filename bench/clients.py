"""The client side of the benchmark: single-stream transfers and a crowd of concurrent sessions.

Every figure is taken with the same client code for both servers. Data connections are passive and
always go to the control connection's peer (loopback), whatever address the server announces.
"""

import collections
import errno
import ftplib
import os
import selectors
import socket
import struct
import subprocess
import time
from dataclasses import dataclass

from servers import HOST, ServerUnderTest

CHUNK = 4 * 1024 * 1024


class ClientError(RuntimeError):
    pass


def _login(server: ServerUnderTest, timeout: float, account: tuple[str, str] | None = None) -> ftplib.FTP:
    ftp = ftplib.FTP(timeout=timeout)  # ftplib connects passive data sockets to the control peer
    ftp.connect(HOST, server.port)
    user, password = account or (server.user, server.password)
    ftp.login(user, password)
    ftp.voidcmd("TYPE I")
    return ftp


def download(server: ServerUnderTest, expected_size: int, timeout: float) -> float:
    """Seconds from PASV and RETR to the closing reply, after checking that exactly the file's size arrived."""
    buffer = bytearray(CHUNK)
    view = memoryview(buffer)
    with _login(server, timeout) as ftp:
        deadline = time.monotonic() + timeout
        started = time.perf_counter()
        received = 0
        with ftp.transfercmd(f"RETR {server.download_name}") as data:
            # Bounded: each pass reads at least one byte of a known total, or ends.
            while received <= expected_size and time.monotonic() < deadline:
                count = data.recv_into(view)
                if count == 0:
                    break
                received += count
        ftp.voidresp()
        elapsed = time.perf_counter() - started
    if received != expected_size:
        raise ClientError(f"{server.name}: downloaded {received} bytes, expected {expected_size}")
    return elapsed


def upload(server: ServerUnderTest, source: str, index: int, timeout: float) -> float:
    """Seconds from PASV and STOR to the closing reply (the server has then written and closed the file)."""
    with _login(server, timeout) as ftp, open(source, "rb") as file:
        started = time.perf_counter()
        with ftp.transfercmd(f"STOR {server.upload_name(index)}") as data:
            data.sendfile(file)
            data.shutdown(socket.SHUT_WR)
        ftp.voidresp()
        return time.perf_counter() - started


def _receive_all(data: socket.socket, view: memoryview, limit: int, deadline: float) -> int:
    """Bytes the data connection brings until the server closes it (at most limit + 1 are counted)."""
    received = 0
    while received <= limit and time.monotonic() < deadline:  # bounded by the limit and the deadline
        count = data.recv_into(view)
        if count == 0:
            break
        received += count
    return received


def download_many(server: ServerUnderTest, names: list[str], size: int, timeout: float) -> float:
    """Seconds to download small files one after another in one session (PASV, RETR, data, closing reply
    for each), after checking that each brought exactly its size."""
    buffer = bytearray(max(size, 1) + 1)
    view = memoryview(buffer)
    with _login(server, timeout) as ftp:
        deadline = time.monotonic() + timeout
        started = time.perf_counter()
        for name in names:
            with ftp.transfercmd(f"RETR {name}") as data:
                received = _receive_all(data, view, size, deadline)
            ftp.voidresp()
            if received != size:
                raise ClientError(f"{server.name}: {name} brought {received} bytes, expected {size}")
        return time.perf_counter() - started


def upload_many(server: ServerUnderTest, sources: list[str], names: list[str], timeout: float,
                landed_in: str | None = None) -> float:
    """Seconds to upload small files one after another in one session (PASV, STOR, data, closing reply for
    each), after checking that each landed whole (in the upload folder, or in Landed_in)."""
    with _login(server, timeout) as ftp:
        started = time.perf_counter()
        for source, name in zip(sources, names):
            with open(source, "rb") as file, ftp.transfercmd(f"STOR {name}") as data:
                data.sendfile(file)
                data.shutdown(socket.SHUT_WR)
            ftp.voidresp()
        elapsed = time.perf_counter() - started
    for source, name in zip(sources, names):
        landed = os.path.join(landed_in or server.upload_dir, os.path.basename(name))
        if os.path.getsize(landed) != os.path.getsize(source):
            raise ClientError(f"{server.name}: {name} landed with {os.path.getsize(landed)} bytes")
    return elapsed


def size_many(server: ServerUnderTest, name: str, size: int, count: int, timeout: float,
              account: tuple[str, str] | None = None) -> float:
    """Seconds for Count SIZE commands of one file in one session, one after another, after checking that
    each answered the file's size."""
    with _login(server, timeout, account) as ftp:
        started = time.perf_counter()
        for _ in range(count):
            reply = ftp.sendcmd(f"SIZE {name}")
            if reply != f"213 {size}":
                raise ClientError(f"{server.name}: SIZE {name} answered {reply!r}, expected '213 {size}'")
        return time.perf_counter() - started


def mirror_folder(server: ServerUnderTest, folder: str, target: str, files: int, timeout: float) -> float:
    """Seconds lftp takes to mirror a folder of the server into a local one, after checking that every file
    arrived. lftp asks the time of each file and fetches it over a passive connection of its own."""
    script = (f"set cmd:fail-exit yes; set net:timeout {timeout:g}; set net:max-retries 1; "
              f"set ftp:passive-mode yes; set mirror:parallel-transfer-count 1; "
              f"open -u {server.user},{server.password} ftp://{HOST}:{server.port}; mirror {folder} {target}")
    started = time.perf_counter()
    done = subprocess.run(["lftp", "-c", script], capture_output=True, text=True, timeout=timeout)
    elapsed = time.perf_counter() - started
    if done.returncode != 0:
        raise ClientError(f"{server.name}: lftp mirror failed: {done.stderr.strip()[-300:]}")
    arrived = len(os.listdir(target)) if os.path.isdir(target) else 0
    if arrived != files:
        raise ClientError(f"{server.name}: lftp mirror brought {arrived} files, expected {files}")
    return elapsed


@dataclass
class ConnectTiming:
    seconds: float   # to start them all, one after another
    failed: int      # refused for want of a local port (or otherwise)
    failure: str = ""


def outgoing_connects(count: int, timeout: float) -> ConnectTiming:
    """Seconds to open Count connections one after another from ports the system picks (as the machine's own
    programs do: a mail to send, a file to fetch) to a listener of its own on loopback. Each is reset at once,
    so that it leaves no closed connection behind to take a port for a minute."""
    listener = socket.create_server((HOST, 0), backlog=count)
    listener.setblocking(False)
    failed, failure = 0, ""
    elapsed = 0.0
    with listener:
        for _ in range(count):
            client = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
            client.settimeout(timeout)
            client.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
            started = time.perf_counter()
            try:
                client.connect(listener.getsockname())
            except OSError as error:
                failed += 1
                failure = failure or str(error)
            elapsed += time.perf_counter() - started
            client.close()
            try:
                accepted, _ = listener.accept()
                accepted.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
                accepted.close()
            except BlockingIOError:
                pass
    return ConnectTiming(elapsed, failed, failure)


def list_folder(server: ServerUnderTest, folder: str, entries: int, timeout: float, command: str = "LIST") -> float:
    """Seconds from PASV and LIST (or NLST) of a folder to the closing reply, after checking the number of
    lines."""
    buffer = bytearray(CHUNK)
    view = memoryview(buffer)
    with _login(server, timeout) as ftp:
        deadline = time.monotonic() + timeout
        started = time.perf_counter()
        text = bytearray()
        with ftp.transfercmd(f"{command} {folder}") as data:
            while time.monotonic() < deadline:  # bounded by the deadline
                count = data.recv_into(view)
                if count == 0:
                    break
                text += view[:count]
        ftp.voidresp()
        elapsed = time.perf_counter() - started
    lines = text.count(b"\n")
    if lines != entries:
        raise ClientError(f"{server.name}: {command} {folder} gave {lines} lines, expected {entries}")
    return elapsed


@dataclass
class CrowdTiming:
    total: float            # first connect to the last session logged in, seconds
    median: float           # one session's first connect to logged in, seconds
    slowest: float
    reconnects: int         # attempts abandoned for want of a greeting
    client_cpu: float       # CPU seconds of the benchmark process meanwhile (with the loopback TCP work it drives)
    failed: int = 0         # sessions that never logged in (only when failures are tolerated)
    failure: str = ""       # why the first of them failed
    refused: int = 0        # sessions the server turned away with a 421 reply


class _Session:
    """One control connection driven through greeting, USER and PASS without blocking."""

    __slots__ = ("sock", "expect", "received", "started", "attempt_started", "ready_at", "failure", "reconnects",
                 "refused")

    def __init__(self, started: float):
        self.sock = None
        self.expect = "220"
        self.received = b""
        self.started = started
        self.attempt_started = started
        self.ready_at = None
        self.failure = None
        self.reconnects = 0
        self.refused = False


# What each reply must be and what the client says next; None ends the exchange.
_NEXT_STEP = {"220": ("USER", "331"), "331": ("PASS", "230"), "230": None, "200": None}
MAX_RECONNECTS = 100


def _final_reply(received: bytes) -> tuple[str, bytes] | None:
    """(code, rest) once a final reply line ("NNN text") is complete; continuation lines are skipped."""
    rest = received
    while b"\n" in rest:  # bounded by the number of complete lines
        line, rest = rest.split(b"\n", 1)
        if len(line) >= 4 and line[:3].isdigit() and line[3:4] == b" ":
            return line[:3].decode("ascii"), rest
    return None


class SessionCrowd:
    """Many sessions that connect and log in at once, then stay open until closed.

    Sessions wait for their greeting as long as the measurement lasts (a connection that the
    server's full listen queue dropped is retried by TCP itself). Impatient sessions, given a
    `greeting_timeout` in seconds, give up and reconnect when no greeting has come by then, like a
    user who tries again; the reconnects are counted and reported.
    """

    def __init__(self, server: ServerUnderTest, count: int, greeting_timeout: float | None = None,
                 account: tuple[str, str] | None = None):
        self.server = server
        self.count = count
        self.user, self.password = account or (server.user, server.password)
        self.greeting_timeout = greeting_timeout
        self.sessions: list[_Session] = []
        self.pending = 0
        self.selector = selectors.EpollSelector()
        # Connection attempts in the order they were made, so that those waiting too long for a
        # greeting are found without looking at every session (the crowd's own cost stays linear).
        self.attempts: collections.deque[tuple[float, _Session]] = collections.deque()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    def log_in(self, timeout: float, tolerate_failures: bool = False) -> CrowdTiming:
        """Connects and logs in every session at once. Failed logins raise ClientError, unless tolerated:
        they are then counted and the times are those of the sessions that logged in."""
        cpu_before = time.process_time()
        first = time.perf_counter()
        for _ in range(self.count):
            session = _Session(time.perf_counter())
            self.sessions.append(session)
            self.pending += 1
            self._connect(session)
        self._drive(timeout)
        cpu = time.process_time() - cpu_before
        if not tolerate_failures:
            self._raise_on_failures("logins failed")
        ready = [s for s in self.sessions if s.ready_at and not s.failure]
        if not ready:
            self._raise_on_failures("logins failed")
        latencies = sorted(s.ready_at - s.started for s in ready)
        last = max(s.ready_at for s in ready)
        failures = [s.failure or "no reply in time" for s in self.sessions if s.failure or not s.ready_at]
        return CrowdTiming(last - first, latencies[len(latencies) // 2], latencies[-1],
                           sum(s.reconnects for s in self.sessions), cpu, self.count - len(ready),
                           failures[0] if failures else "", sum(s.refused for s in self.sessions))

    def check_alive(self, timeout: float):
        """Sends NOOP on every session and expects 200 on each, proving they are still logged in."""
        for session in self.sessions:
            session.expect, session.ready_at, session.received = "200", None, b""
            self.pending += 1
            self.selector.register(session.sock, selectors.EVENT_READ, session)
            self._send(session, b"NOOP\r\n")
        self._drive(timeout)
        self._raise_on_failures("idle sessions lost")

    def close(self):
        for session in self.sessions:
            if session.sock is not None:
                try:
                    session.sock.send(b"QUIT\r\n")
                except OSError:
                    pass
                session.sock.close()
        self.sessions = []
        self.selector.close()

    def _raise_on_failures(self, what: str):
        failed = [s for s in self.sessions if s.failure or not s.ready_at]
        if failed:
            sample = failed[0].failure or "no reply in time"
            raise ClientError(f"{self.server.name}: {len(failed)} of {self.count} {what} ({sample})")

    def _connect(self, session: _Session):
        session.sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        session.sock.setblocking(False)
        session.expect, session.received, session.attempt_started = "220", b"", time.perf_counter()
        self.attempts.append((session.attempt_started, session))
        code = session.sock.connect_ex((HOST, self.server.port))
        if code not in (0, errno.EINPROGRESS):
            self._fail(session, f"connect: {errno.errorcode.get(code, code)}")
            return
        self.selector.register(session.sock, selectors.EVENT_READ, session)

    def _reconnect_silent(self):
        if self.greeting_timeout is None:
            return
        now = time.perf_counter()
        while self.attempts and now - self.attempts[0][0] > self.greeting_timeout:  # each attempt looked at once
            started, session = self.attempts.popleft()
            if session.expect == "220" and not session.failure and session.attempt_started == started:
                if session.reconnects >= MAX_RECONNECTS:
                    self._fail(session, "no greeting after many reconnects")
                    continue
                self.selector.unregister(session.sock)
                session.sock.close()
                session.reconnects += 1
                self._connect(session)

    def _drive(self, timeout: float):
        deadline = time.monotonic() + timeout
        while self.pending > 0 and time.monotonic() < deadline:
            for key, _ in self.selector.select(timeout=min(0.05, max(0.0, deadline - time.monotonic()))):
                self._on_readable(key.data)
            self._reconnect_silent()

    def _on_readable(self, session: _Session):
        try:
            data = session.sock.recv(4096)
        except OSError as error:
            self._fail(session, f"receive: {error}")
            return
        if not data:
            self._fail(session, f"connection closed while waiting for {session.expect}")
            return
        session.received += data
        reply = _final_reply(session.received)
        if reply is None:
            return
        code, session.received = reply
        if code != session.expect:
            session.refused = code == "421"
            self._fail(session, f"reply {code} where {session.expect} was expected")
            return
        step = _NEXT_STEP[code]
        if step is None:
            session.ready_at = time.perf_counter()
            self.pending -= 1
            self.selector.unregister(session.sock)
            return
        verb, session.expect = step
        argument = self.user if verb == "USER" else self.password
        self._send(session, f"{verb} {argument}\r\n".encode())

    def _send(self, session: _Session, line: bytes):
        try:
            sent = session.sock.send(line)
        except OSError as error:
            self._fail(session, f"send: {error}")
            return
        if sent != len(line):  # a fresh loopback socket takes a short command whole
            self._fail(session, "command not sent whole")

    def _fail(self, session: _Session, reason: str):
        session.failure = reason
        self.pending -= 1
        try:
            self.selector.unregister(session.sock)
        except (KeyError, ValueError):
            pass
