"""End-to-end harness: runs a Parvex server program on loopback for a test.

The program's path comes from an environment variable (set by CTest), for
example PARVEX_MINIMAL_FTPD. The program prints "port N" as its first line;
the harness reads it and stops the program with SIGTERM at the end.

    with ServerProcess.minimal_ftpd(user="u", password="p") as srv:
        ftp = ftplib.FTP()
        ftp.connect(srv.host, srv.port)

Only the standard library is used, and only loopback addresses are spoken to.
"""

import ftplib
import os
import select
import shutil
import signal
import socket
import struct
import subprocess
import sys
import tempfile
import time

HOST = "127.0.0.1"
# How long a test waits for something that must happen (a reply, a start, an end): long enough that only a
# fault (a hang, a lost event) runs out of it, however busy the machine is.
PATIENCE = 30.0
INSTALL_SCRIPT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "scripts", "install")


def _alias_field(aliases):
    return "?".join("%s*%s*%s*%s" % (target, name, "1" if is_file else "0", rights)
                    for target, name, rights, is_file in aliases)


def write_shortcut(path, target):
    """Writes a shortcut (.lnk) file whose link information names a local target."""
    header = bytearray(0x4C)
    struct.pack_into("<I", header, 0, 0x4C)
    header[4:20] = bytes([0x01, 0x14, 0x02, 0, 0, 0, 0, 0, 0xC0, 0, 0, 0, 0, 0, 0, 0x46])
    struct.pack_into("<I", header, 0x14, 2)  # has link information
    info = bytearray(0x1C)
    struct.pack_into("<III", info, 4, 0x1C, 1, 0x1C)  # header size, local volume, volume id offset
    info += bytes([0x10, 0, 0, 0, 3, 0, 0, 0, 0, 0, 0, 0, 0x10, 0, 0, 0])  # volume id
    struct.pack_into("<I", info, 0x10, len(info))
    info += target.encode() + b"\0"
    struct.pack_into("<I", info, 0x18, len(info))
    info += b"\0"  # no common path suffix
    struct.pack_into("<I", info, 0, len(info))
    with open(path, "wb") as f:
        f.write(bytes(header) + bytes(info))


def program_path(env_var):
    """The program named by an environment variable; fails clearly when unset."""
    path = os.environ.get(env_var)
    if not path or not os.path.exists(path):
        raise RuntimeError(f"{env_var} must name the program to test (got {path!r})")
    return path


class ServerProcess:
    """A server program started with arbitrary arguments in a temporary folder.

    The folder is `self.base`; `self.root` is a sub-folder given to servers
    that serve files. `self.port` is the port the program reported.
    """

    def __init__(self, program, args=(), extra_env=None, start_timeout=2 * PATIENCE, preexec_fn=None):
        self.program = program
        self.preexec_fn = preexec_fn  # runs in the child before the program (limits, for example)
        self.args = list(args)
        self.extra_env = dict(extra_env or {})
        self.start_timeout = start_timeout
        self.base = tempfile.mkdtemp(prefix="parvex-e2e-")
        self.root = os.path.join(self.base, "root")
        os.mkdir(self.root)
        self.host = HOST
        self.port = None
        self.proc = None
        self._stderr_path = os.path.join(self.base, "stderr.txt")

    @classmethod
    def minimal_ftpd_install(cls, **kw):
        """minimal-ftpd serving the accounts of a fresh installation.

        The installation is laid out by scripts/install in `self.install`,
        with its own system folder (PARVEX_ETC) and FTP folder base
        (PARVEX_FTP_ROOT, `self.ftp_base`). Add accounts with `account` and
        `group` before `start`."""
        srv = cls(program_path("PARVEX_MINIMAL_FTPD"), **kw)
        srv.install = os.path.join(srv.base, "inst")
        srv.ftp_base = os.path.join(srv.base, "ftp")
        os.mkdir(srv.ftp_base)
        srv.extra_env.update(PARVEX_ETC=os.path.join(srv.base, "etc"), PARVEX_FTP_ROOT=srv.ftp_base)
        env = dict(os.environ, **srv.extra_env)
        subprocess.run([sys.executable, INSTALL_SCRIPT, srv.install], env=env, check=True,
                       stdout=subprocess.DEVNULL)
        srv.args = ["--install", srv.install, "--addr", HOST, "--port", "0"]
        return srv

    def account(self, name, password, home, permissions="0000011100", groups="", blocked=False,
                aliases=()):
        """Stores an account; aliases are (target, name, rights, is_file) tuples."""
        self._fixture("user", name, password, home, permissions, groups, "1" if blocked else "0",
                      _alias_field(aliases))

    def group(self, name, permissions, aliases=()):
        """Stores a group-controlled group."""
        self._fixture("group", name, permissions, _alias_field(aliases))

    def _fixture(self, *args):
        env = dict(os.environ, **self.extra_env)
        subprocess.run([program_path("PARVEX_ACCOUNT_FIXTURE")] + list(args), env=env, check=True)

    @classmethod
    def minimal_ftpd(cls, user="tester", password="secret", extra_args=(), **kw):
        srv = cls(program_path("PARVEX_MINIMAL_FTPD"), **kw)
        srv.user, srv.password = user, password
        srv.args = ["--root", srv.root, "--user", user, "--password", password,
                    "--addr", HOST, "--port", "0"] + list(extra_args)
        return srv

    def __enter__(self):
        self.start()
        return self

    def __exit__(self, *exc):
        self.stop()
        return False

    def start(self):
        env = dict(os.environ)
        env.setdefault("PARVEX_LOCAL_IP", HOST)
        env.update(self.extra_env)
        self._stderr = open(self._stderr_path, "wb")
        self.proc = subprocess.Popen([self.program] + self.args, stdout=subprocess.PIPE,
                                     stderr=self._stderr, env=env, cwd=self.base, preexec_fn=self.preexec_fn)
        line = self._read_first_line()
        if not line.startswith("port "):
            self.stop()
            raise RuntimeError(f"expected 'port N', got {line!r}; stderr:\n{self.stderr()}")
        self.port = int(line.split()[1])

    def _read_first_line(self):
        deadline = time.monotonic() + self.start_timeout
        data = b""
        fd = self.proc.stdout.fileno()
        while b"\n" not in data:
            left = deadline - time.monotonic()
            if left <= 0:
                self.stop()
                raise RuntimeError(f"no 'port N' line in time; stderr:\n{self.stderr()}")
            ready, _, _ = select.select([fd], [], [], left)
            if ready:
                chunk = os.read(fd, 256)
                if not chunk:
                    code = self.proc.wait(timeout=PATIENCE)
                    raise RuntimeError(f"server ended with {code}; stderr:\n{self.stderr()}")
                data += chunk
        return data.split(b"\n", 1)[0].decode()

    def stderr(self):
        try:
            with open(self._stderr_path, "rb") as f:
                return f.read().decode(errors="replace")
        except OSError:
            return ""

    def stop(self):
        """SIGTERM, then the exit code (None when it had to be killed)."""
        code = None
        if self.proc and self.proc.poll() is None:
            self.proc.send_signal(signal.SIGTERM)
            try:
                code = self.proc.wait(timeout=PATIENCE)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        elif self.proc:
            code = self.proc.returncode
        if self.proc and self.proc.stdout:
            self.proc.stdout.close()
        if getattr(self, "_stderr", None):
            self._stderr.close()
            self._stderr = None
        shutil.rmtree(self.base, ignore_errors=True)
        self.proc = None
        return code

    # -- helpers for tests ------------------------------------------------

    def path(self, *parts):
        return os.path.join(self.root, *parts)

    def write_file(self, name, data):
        with open(self.path(name), "wb") as f:
            f.write(data)

    def read_file(self, name):
        with open(self.path(name), "rb") as f:
            return f.read()

    def ftp(self, login=True, timeout=PATIENCE):
        """An ftplib client connected (and logged in unless told otherwise)."""
        ftp = ftplib.FTP()
        ftp.connect(self.host, self.port, timeout=timeout)
        if login:
            ftp.login(self.user, self.password)
        return ftp

    def raw(self, timeout=PATIENCE):
        return RawControl(self.host, self.port, timeout)


def receive_all(sock):
    """Everything a socket delivers until the peer closes it."""
    data = b""
    while chunk := sock.recv(65536):
        data += chunk
    return data


def abort_download(ftp, name):
    """Aborts a download under way as ftplib's users do: RETR, a first piece read, then abort(). Returns the
    reply abort() read and the reply after it (RFC 959: the transfer's 426, then the ABOR's own 226)."""
    ftp.voidcmd("TYPE I")
    conn = ftp.transfercmd("RETR " + name)
    try:
        if not conn.recv(65536):
            raise AssertionError("the download brought nothing")
        aborted = ftp.abort()
    finally:
        conn.close()
    return aborted, ftp.voidresp()


class RawControl:
    """A bare control connection: send bytes, read reply lines exactly."""

    def __init__(self, host, port, timeout=PATIENCE):
        self.sock = socket.create_connection((host, port), timeout=timeout)
        self.buf = b""

    def send(self, data):
        self.sock.sendall(data if isinstance(data, bytes) else data.encode())

    def line(self):
        while b"\r\n" not in self.buf:
            chunk = self.sock.recv(4096)
            if not chunk:
                raise EOFError(f"connection closed; pending {self.buf!r}")
            self.buf += chunk
        line, self.buf = self.buf.split(b"\r\n", 1)
        return line.decode("utf-8", errors="replace")

    def cmd(self, text):
        self.send(text + "\r\n")
        return self.line()

    def closed(self, timeout=PATIENCE):
        """True when the server closes the connection within the time."""
        kept = self.sock.gettimeout()
        self.sock.settimeout(timeout)
        try:
            while True:
                chunk = self.sock.recv(4096)
                if not chunk:
                    return True
                self.buf += chunk
        except (socket.timeout, TimeoutError):
            return False
        except ConnectionResetError:
            return True
        finally:
            self.sock.settimeout(kept)

    def close(self):
        self.sock.close()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()
        return False
