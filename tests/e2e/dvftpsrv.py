"""Runs the real server program DvFtpSrv on a throw-away installation.

    srv = ParvexServer(profiles={1: {"Anonymous": "1"}})
    srv.account("alice", "pw", srv.home("alice"))
    srv.start()
    ftp = srv.ftp(1, "alice", "pw")
    ...
    srv.stop()   # SIGTERM; returns the exit code

Each server gets its own system folder (PARVEX_ETC), installation folder
(scripts/install), FTP base folder (PARVEX_FTP_ROOT) and free ports on
127.0.0.1. The main log is written to EventLog.log in the installation.
Waits of the program that tests shorten through env=: PARVEX_START_DELAY_MS
(set to 0 here), PARVEX_RETRY_MS, PARVEX_WATCHDOG_MS, PARVEX_STATISTICS_MS (the
statistics files, 30 s), PARVEX_IDLE_SCAN_MS (the idle scan, 15 s) and
PARVEX_CLEANUP_TICK_MS (the minute of which the daily log clean-up counts
1440).

Only the standard library is used, and only loopback addresses are spoken to.
"""

import fcntl
import ftplib
import os
import random
import re
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time

from harness import INSTALL_SCRIPT, PATIENCE, RawControl, program_path, _alias_field

HOST = "127.0.0.1"
DEMO_SCRIPT = os.path.join(os.path.dirname(INSTALL_SCRIPT), "demo-config")


# Test programs run side by side (ctest -j) and each picks its servers' ports long before the server binds them:
# a port is reserved for this process by a lock on a file named after it, so that no other test program picks it
# meanwhile. The lock goes with the process, also when it dies.
PORT_RESERVATIONS = os.path.join(tempfile.gettempdir(), "parvex-test-ports-%d" % os.getuid())
_reserved = {}  # port -> the open, locked reservation file


def _reserve(port):
    os.makedirs(PORT_RESERVATIONS, exist_ok=True)
    fd = os.open(os.path.join(PORT_RESERVATIONS, str(port)), os.O_CREAT | os.O_RDWR, 0o666)
    try:
        fcntl.flock(fd, fcntl.LOCK_EX | fcntl.LOCK_NB)
    except OSError:
        os.close(fd)
        return False
    _reserved[port] = fd
    return True


def release_port(port):
    """Gives a port of free_port back, once its server has ended."""
    fd = _reserved.pop(port, None)
    if fd is not None:
        os.close(fd)


def free_port():
    """A port nobody listens on and no other test program has picked, taken at random below the range the system
    hands out for outgoing connections (32768 and up), so that a client connection of another test cannot take it
    before the server listens. It stays this process's until release_port."""
    chooser = random.SystemRandom()
    for _ in range(1000):
        port = chooser.randint(20000, 32000)
        if port in _reserved or not _reserve(port):
            continue
        with socket.socket() as s:
            try:
                s.bind((HOST, port))
            except OSError:
                release_port(port)
                continue
        return port
    raise RuntimeError("no free port between 20000 and 32000")


def wait_until(predicate, timeout=PATIENCE, step=0.05):
    """Waits until the predicate holds; True when it did before the deadline."""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if predicate():
            return True
        time.sleep(step)
    return predicate()


class ParvexServer:
    """DvFtpSrv with its installation; profiles maps a number to extra keys of FTP_<n>."""

    def __init__(self, profiles=None, general=None, env=None, args=(), demo=False):
        """With demo, the installation is the demonstration that scripts/run serves, written by
        scripts/demo-config (on free ports); srv.demo then holds what that script printed (USER, PASSWORD,
        ADMIN_PASSWORD, ...), and profiles and general are not used."""
        self.base = tempfile.mkdtemp(prefix="parvex-srv-")
        local = os.path.join(self.base, "local")
        self.etc = os.path.join(local, "etc") if demo else os.path.join(self.base, "etc")
        self.install = os.path.join(local, "parvex") if demo else os.path.join(self.base, "inst")
        self.ftp_base = os.path.join(local, "ftp") if demo else os.path.join(self.base, "ftp")
        os.makedirs(self.ftp_base)
        self.args = list(args)
        self.env = dict(os.environ)
        self.env.update(PARVEX_ETC=self.etc, PARVEX_FTP_ROOT=self.ftp_base, PARVEX_LOCAL_IP=HOST,
                        PARVEX_HEADLESS="1", PARVEX_START_DELAY_MS="0",
                        PARVEX_SYSLOG_SOCKET=os.path.join(self.base, "no-syslog"))
        self._taken = set()
        self.channel_port = self._free_port()
        self.env["PARVEX_CHANNEL_PORT"] = str(self.channel_port)
        self.env.update(env or {})
        self.proc = None
        # Runs in the program's process before it starts (limits a test sets).
        self.preexec = None
        self.ports = {}
        self.admin_ports = {}
        # The process a restart started (Relaunch), which cleanup ends too.
        self.relaunched = None
        if demo:
            self._write_demo(local)
            return
        subprocess.run([sys.executable, INSTALL_SCRIPT, self.install], env=self.env, check=True,
                       stdout=subprocess.DEVNULL)
        profiles = profiles or {1: {}}
        registry = {"ServerLocation": os.path.join(self.install, "DvFtpSrv")}
        registry.update({"EventToFile": "1"} if general is None else general)
        text = "[GeneralRegistry]\r\n" + "".join("%s=%s\r\n" % kv for kv in registry.items())
        text += "[General]\r\nNumServers=%d\r\n" % len(profiles)
        for n, keys in sorted(profiles.items()):
            # The administration service is on by default: each server gets
            # its own free port for it, so that servers run side by side.
            settings = {"Port": str(self._free_port()), "Addr": HOST, "AdminPort": str(self._free_port()),
                        "DefaultDirectory": os.path.join(self.ftp_base, "users"),
                        "AnonymousDirectory": os.path.join(self.ftp_base, "anonymous"), "SystemLogs": "1" * 13}
            settings.update(keys)
            self.ports[n] = int(settings["Port"])
            self.admin_ports[n] = int(settings["AdminPort"])
            text += "[FTP_%d]\r\n" % n + "".join("%s=%s\r\n" % kv for kv in settings.items())
        with open(self.profiles_file, "w", newline="") as f:
            f.write(text)

    def _write_demo(self, local):
        self.ports[1] = self._free_port()
        self.admin_ports[1] = self._free_port()
        out = subprocess.run([sys.executable, DEMO_SCRIPT, local, "--account-fixture",
                              program_path("PARVEX_ACCOUNT_FIXTURE"), "--port", str(self.ports[1]),
                              "--admin-port", str(self.admin_ports[1])],
                             env=self.env, check=True, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                             text=True).stdout
        self.demo = dict(line.split("=", 1) for line in out.splitlines() if "=" in line)

    def _free_port(self):
        """A free port that differs from every other port of this server."""
        while True:
            port = free_port()
            if port not in self._taken:
                self._taken.add(port)
                return port

    # -- files -------------------------------------------------------------

    @property
    def profiles_file(self):
        return os.path.join(self.etc, "ParvexProfiles.dat")

    def profiles_text(self):
        with open(self.profiles_file, newline="") as f:
            return f.read()

    def add_profile(self, **keys):
        """Adds a profile to the profiles file, as the utility's profiles page does while the server runs, on
        free ports; its number."""
        text = self.profiles_text()
        count = int(re.search(r"NumServers=(\d+)", text).group(1)) + 1
        settings = {"ServerName": "Added", "Port": str(self._free_port()), "Addr": HOST,
                    "AdminPort": str(self._free_port())}
        settings.update(keys)
        self.ports[count] = int(settings["Port"])
        self.admin_ports[count] = int(settings["AdminPort"])
        text = re.sub(r"NumServers=\d+", "NumServers=%d" % count, text)
        text += "[FTP_%d]\r\n" % count + "".join("%s=%s\r\n" % kv for kv in settings.items())
        with open(self.profiles_file, "w", newline="") as f:
            f.write(text)
        return count

    def home(self, name):
        """A folder under the FTP base, created."""
        path = os.path.join(self.ftp_base, name)
        os.makedirs(path, exist_ok=True)
        return path

    def main_log(self, since=0):
        """The main log's text, from the byte offset Since on (see main_log_size)."""
        try:
            with open(os.path.join(self.install, "EventLog.log"), "rb") as f:
                f.seek(since)
                return f.read().decode("utf-8", errors="replace")
        except FileNotFoundError:
            return ""

    def main_log_size(self):
        """The main log's length in bytes: an offset for main_log, taken before something is awaited."""
        try:
            return os.path.getsize(os.path.join(self.install, "EventLog.log"))
        except FileNotFoundError:
            return 0

    def main_log_texts(self):
        """The texts of the main log's entries (without level and time), "" for empty lines."""
        texts = []
        for line in self.main_log().splitlines():
            texts.append(line[30:] if len(line) > 30 else "")
        return texts

    def log_file(self, name):
        with open(os.path.join(self.install, "Log", name), "rb") as f:
            return f.read().decode("utf-8", errors="replace")

    def account(self, name, password, home, permissions="0000011100", groups="", blocked=False, aliases=(),
                **settings):
        """Stores an account; settings: quota, speed, multi, max, fullname, greeting, goodbye, servers, date1,
        date2, field6."""
        extra = ["%s=%s" % kv for kv in settings.items()]
        self._fixture("user", name, password, home, permissions, groups, "1" if blocked else "0",
                      _alias_field(aliases), *extra)

    def stored_account(self, name):
        """The stored account as the data model reads it: a dict of its fields (see account-fixture show)."""
        out = self._fixture("show", name)
        return dict(line.split("=", 1) for line in out.splitlines())

    def group(self, name, permissions, aliases=()):
        self._fixture("group", name, permissions, _alias_field(aliases))

    def event(self, profile, event_type, action, item, exec_file="", **settings):
        """Adds an active event to a profile's list (types and actions by number); settings: dest (the folder of
        move and copy), host and port (the FTP server of a transfer)."""
        extra = ["%s=%s" % kv for kv in settings.items()]
        self._fixture("event", str(profile), str(event_type), str(action), item, exec_file, *extra)

    def admin_password(self, profile, password):
        """Stores a profile's remote-administration password (enciphered, as the options editor does)."""
        self._fixture("adminpassword", str(profile), password)

    def stored_admin_password(self, profile):
        """A profile's remote-administration password as the profiles file holds it (deciphered)."""
        return self._fixture("adminpassword", str(profile)).rstrip("\n")

    def encrypt(self, text):
        """The stored (hex) form of a text enciphered with the installation's DataKey."""
        return self._fixture("encrypt", text).strip()

    def _fixture(self, *args):
        return subprocess.run([program_path("PARVEX_ACCOUNT_FIXTURE")] + list(args), env=self.env, check=True,
                              stdout=subprocess.PIPE, text=True).stdout

    # -- the process -------------------------------------------------------

    def start(self, wait=True, listening=True):
        """Starts the program; with Wait, returns once this run has logged its start (a start line of an
        earlier run in the same log does not count) or has ended. With Listening as well, a profile that could
        not take its port fails the start: a client would otherwise talk to whatever holds the port."""
        offset = self.main_log_size()
        self.proc = subprocess.Popen([program_path("PARVEX_DVFTPSRV")] + self.args, env=self.env,
                                     stdout=subprocess.PIPE, stderr=subprocess.PIPE, cwd=self.base,
                                     preexec_fn=self.preexec)
        if wait and not wait_until(lambda: "Parvex started..." in self.main_log(offset) or
                                   self.proc.poll() is not None, timeout=2 * PATIENCE):
            raise RuntimeError("DvFtpSrv did not start; main log:\n" + self.main_log())
        if self.proc.poll() is not None and wait:
            raise RuntimeError("DvFtpSrv ended with %s: %s" % (self.proc.returncode, self.proc.stderr.read()))
        if wait and listening and "Unable to activate" in self.main_log(offset):
            raise RuntimeError("DvFtpSrv could not listen on a port of its profiles; main log:\n" +
                               self.main_log(offset))
        return self

    def stop(self, sig=signal.SIGTERM, timeout=PATIENCE):
        """Ends the program with a signal; returns its exit code."""
        if not self.proc:
            return None
        if self.proc.poll() is None:
            self.proc.send_signal(sig)
        try:
            code = self.proc.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()
            code = None
        self.proc.stdout.close()
        self.proc.stderr.close()
        self.proc = None
        return code

    def cleanup(self):
        self.stop()
        self._end_relaunched()
        shutil.rmtree(self.base, ignore_errors=True)
        for port in self._taken:
            release_port(port)
        self._taken.clear()

    def follow_restart(self, old_pid, timeout=2 * PATIENCE):
        """After a restart: the process id of the program that came back (Relaunch started it: it is no child
        of this one), once it holds the installation; None when none came. Cleanup ends it."""
        lock = os.path.join(self.install, "DvFtpSrv.lock")

        def holder():
            try:
                with open(lock) as f:
                    pid = int(f.read().strip() or 0)
            except (OSError, ValueError):
                return None
            return pid if pid != old_pid and os.path.exists("/proc/%d" % pid) else None

        if not wait_until(lambda: holder() is not None, timeout=timeout):
            return None
        self.relaunched = holder()
        return self.relaunched

    def _end_relaunched(self):
        if not self.relaunched:
            return
        try:
            os.kill(self.relaunched, signal.SIGTERM)
        except ProcessLookupError:
            pass
        if not wait_until(lambda: not os.path.exists("/proc/%d" % self.relaunched)):
            os.kill(self.relaunched, signal.SIGKILL)
        self.relaunched = None

    def wait_exit(self, timeout=PATIENCE):
        try:
            return self.proc.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            return None

    # -- clients -----------------------------------------------------------

    def ftp(self, profile=1, user=None, password=None, timeout=PATIENCE, source=None):
        ftp = ftplib.FTP(source_address=(source, 0) if source else None)
        ftp.connect(HOST, self.ports[profile], timeout=timeout)
        if user is not None:
            ftp.login(user, password)
        return ftp

    def raw(self, profile=1, timeout=PATIENCE, source=None):
        if source is None:
            return RawControl(HOST, self.ports[profile], timeout)
        control = RawControl.__new__(RawControl)
        control.sock = socket.create_connection((HOST, self.ports[profile]), timeout=timeout,
                                                source_address=(source, 0))
        control.buf = b""
        return control

    def channel(self, request, timeout=PATIENCE):
        """Sends one request line on the message channel; the answer line without its CR LF, or None
        when the server closed the connection without one."""
        with socket.create_connection((HOST, int(self.env["PARVEX_CHANNEL_PORT"])), timeout=timeout) as s:
            s.sendall(request.encode() + b"\r\n")
            data = b""
            while not data.endswith(b"\n"):
                chunk = s.recv(4096)
                if not chunk:
                    return None
                data += chunk
        return data[:-1].rstrip(b"\r").decode("latin-1")

    def http(self, profile, request, source=None, timeout=PATIENCE):
        """Sends the request's bytes exactly as given to the profile's administration service and returns
        every byte of the answer, read until the server closes the connection."""
        with socket.create_connection((HOST, self.admin_ports[profile]), timeout=timeout,
                                      source_address=(source, 0) if source else None) as s:
            s.sendall(request)
            data = b""
            while True:
                try:
                    chunk = s.recv(65536)
                except ConnectionResetError:
                    break
                if not chunk:
                    break
                data += chunk
        return data

    def utility_env(self):
        """The environment of a program with windows (the configuration utility) beside this server: offscreen,
        with its own runtime folder (mode 0700, removed with the installation) and desktop settings folder."""
        runtime = os.path.join(self.base, "run")
        os.makedirs(runtime, mode=0o700, exist_ok=True)
        os.chmod(runtime, 0o700)
        env = dict(self.env, QT_QPA_PLATFORM="offscreen", XDG_RUNTIME_DIR=runtime,
                   XDG_CONFIG_HOME=os.path.join(self.base, "xdg"))
        env.pop("PARVEX_HEADLESS", None)
        return env

    def listening(self, profile=1):
        """True when the profile's port accepts a client and greets it."""
        try:
            with socket.create_connection((HOST, self.ports[profile]), timeout=PATIENCE) as s:
                return s.recv(100).startswith(b"220")
        except OSError:
            return False
