"""Starts and stops the servers the benchmark compares, each on loopback with its own folder: the bare
engine (minimal-ftpd), the full server program (DvFtpSrv, with its session policy) and vsftpd.

All are seen by the rest of the benchmark through one class, `ServerUnderTest`: an address, a login
(the same USER/PASS exchange for all), the name of the file to download, a name for uploads and the
local folder where uploads land, and the process whose tree holds the server's memory.
"""

import collections
import os
import pwd
import select
import signal
import socket
import subprocess
import sys
import threading
import time
from dataclasses import dataclass, field

from procmem import is_running, process_tree, tree_cpu_ns, tree_memory

HOST = "127.0.0.1"
START_TIMEOUT = 15.0
STOP_TIMEOUT = 10.0


class ServerError(RuntimeError):
    pass


class _OutputTail:
    """Drains a pipe on a thread, so a chatty server never blocks on a full pipe, and keeps its last lines."""

    def __init__(self, pipe, lines: int = 40):
        self._lines = collections.deque(maxlen=lines)
        self._thread = threading.Thread(target=self._drain, args=(pipe,), daemon=True)
        self._thread.start()

    def _drain(self, pipe):
        for line in pipe:  # ends at end of file, when the server exits
            self._lines.append(line.decode("utf-8", "replace").rstrip())

    def text(self) -> str:
        return "\n".join(self._lines)


@dataclass
class ServerUnderTest:
    name: str
    command: list[str]
    port: int               # for a server that picks its own port: the one it printed last
    user: str
    password: str
    download_name: str      # FTP path of the big file
    upload_folder: str      # FTP folder where uploads go ("" is the login folder)
    upload_dir: str         # the same folder on the local disk
    root_dir: str = ""      # the local folder the login starts in ("/" of the session)
    picks_port: bool = False  # prints "port N" as its first line
    forks_sessions: bool = False  # each session is a process of its own, which ends with it
    environment: dict | None = None
    working_dir: str | None = None
    upload_owner: tuple[int, int] | None = None  # who must own folders made for uploads (uid, gid)
    # A second account whose home is the same folder, with many virtual folders (user, password).
    alias_account: tuple[str, str] | None = None
    # An account of the same home folder with the rights of the SITE file commands (user, password).
    site_account: tuple[str, str] | None = None
    process: subprocess.Popen | None = None
    tails: list = field(default_factory=list)

    def upload_name(self, index: int | str) -> str:
        base = f"upload-{index}.bin"
        return f"{self.upload_folder}/{base}" if self.upload_folder else base

    def upload_path(self, index: int) -> str:
        return os.path.join(self.upload_dir, f"upload-{index}.bin")

    def place_folder(self, source: str, name: str):
        """Makes a folder of the session's root hold the files of a local folder (as hard links, so both
        servers serve the very same files)."""
        target = os.path.join(self.root_dir, name)
        os.mkdir(target, 0o755)
        for entry in os.scandir(source):
            os.link(entry.path, os.path.join(target, entry.name))

    def place_files(self, source: str, folder: str):
        """The files of a local folder linked into a folder of the session's root, made with its parents."""
        target = os.path.join(self.root_dir, folder)
        os.makedirs(target, 0o755, exist_ok=True)
        for entry in os.scandir(source):
            os.link(entry.path, os.path.join(target, entry.name))

    def make_upload_folder(self, relative: str) -> str:
        """A folder below the upload folder, made with its parents and owned as uploads need; its FTP path."""
        path = self.upload_dir
        for part in relative.split("/"):
            path = os.path.join(path, part)
            os.makedirs(path, 0o755, exist_ok=True)
            if self.upload_owner:
                os.chown(path, *self.upload_owner)
        return f"{self.upload_folder}/{relative}" if self.upload_folder else relative

    def start(self):
        """Launches the server and returns once it greets a client."""
        self.process = subprocess.Popen(
            self.command, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
            stderr=subprocess.PIPE, env=self.environment, cwd=self.working_dir)
        try:
            if self.picks_port:
                self.port = _read_port_line(self.process, self.name)
            self.tails = [_OutputTail(self.process.stdout), _OutputTail(self.process.stderr)]
            _wait_until_accepting(self)
        except BaseException:
            self.stop()
            raise

    def restart(self):
        """A fresh process, so that a figure is not flattered or burdened by what earlier ones left."""
        self.stop()
        self.start()

    def memory(self):
        return tree_memory(self.process.pid)

    def cpu_ns(self) -> int:
        """Processor time the server's living processes have used so far (a forking server's session
        processes only while they live)."""
        return tree_cpu_ns(self.process.pid)

    def process_count(self) -> int:
        return len(process_tree(self.process.pid))

    def check_running(self):
        if self.process.poll() is not None:
            raise ServerError(f"{self.name} exited with status {self.process.returncode}\n{self.output()}")

    def output(self) -> str:
        return "\n".join(tail.text() for tail in self.tails if tail.text())

    def stop(self):
        """Ends the server and every session process it forked, each by its own id."""
        if self.process is None or self.process.poll() is not None:
            return
        sessions = [pid for pid in process_tree(self.process.pid) if pid != self.process.pid]
        self.process.send_signal(signal.SIGTERM)
        try:
            self.process.wait(STOP_TIMEOUT)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait(STOP_TIMEOUT)
        for pid in sessions:
            try:
                os.kill(pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
        _wait_until_gone(sessions, STOP_TIMEOUT)


def _wait_until_gone(pids: list[int], timeout: float):
    deadline = time.monotonic() + timeout
    while any(is_running(pid) for pid in pids) and time.monotonic() < deadline:
        time.sleep(0.05)


def _free_port() -> int:
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as probe:
        probe.bind((HOST, 0))
        return probe.getsockname()[1]


def _wait_until_accepting(server: ServerUnderTest):
    deadline = time.monotonic() + START_TIMEOUT
    while time.monotonic() < deadline:
        server.check_running()
        try:
            with socket.create_connection((HOST, server.port), timeout=1.0) as probe:
                probe.recv(256)  # the greeting; the session then ends with the connection
                return
        except OSError:
            time.sleep(0.05)
    raise ServerError(f"{server.name} did not accept connections on port {server.port}")


def _read_port_line(process: subprocess.Popen, name: str) -> int:
    """The first line the server prints is "port N"; read it without waiting forever."""
    deadline = time.monotonic() + START_TIMEOUT
    line = b""
    while not line.endswith(b"\n") and time.monotonic() < deadline and len(line) < 200:
        ready, _, _ = select.select([process.stdout], [], [], max(0.0, deadline - time.monotonic()))
        if not ready:
            break
        byte = os.read(process.stdout.fileno(), 1)
        if not byte:
            break
        line += byte
    words = line.decode("ascii", "replace").split()
    if len(words) != 2 or words[0] != "port" or not words[1].isdigit():
        raise ServerError(f"{name}: expected 'port N' as its first line, got {line!r}")
    return int(words[1])


def start_ours(binary: str, workdir: str, big_file: str, max_clients: int) -> ServerUnderTest:
    root = os.path.join(workdir, "ours-root")
    os.mkdir(root)
    download_name = os.path.basename(big_file) if big_file else ""
    if big_file:
        os.link(big_file, os.path.join(root, download_name))
    user, password = "bench", "bench-" + os.urandom(6).hex()
    server = ServerUnderTest(
        "ours",
        [binary, "--root", root, "--user", user, "--password", password, "--addr", HOST, "--port", "0",
         "--max-clients", str(max_clients)],
        0, user, password, download_name, "", root, root, picks_port=True,
        environment=dict(os.environ, PARVEX_LOCAL_IP=HOST, QT_QPA_PLATFORM="offscreen"))
    server.start()
    return server


VSFTPD_CONFIG = """\
# Written by the transfer benchmark: one foreground server on loopback, anonymous logins only.
listen=YES
listen_ipv6=NO
background=NO
listen_address={host}
listen_port={port}
max_clients={max_clients}
max_per_ip=0
anonymous_enable=YES
local_enable=NO
no_anon_password=NO
anon_root={anon_root}
ftp_username={ftp_user}
write_enable=YES
anon_upload_enable=YES
anon_mkdir_write_enable=NO
anon_other_write_enable=NO
anon_world_readable_only=YES
anon_max_rate=0
pasv_enable=YES
pasv_min_port={pasv_min}
pasv_max_port={pasv_max}
port_enable=YES
connect_from_port_20=NO
use_sendfile=YES
secure_chroot_dir={empty_dir}
xferlog_enable=NO
dirmessage_enable=NO
syslog_enable=NO
vsftpd_log_file={log_file}
ssl_enable=NO
tcp_wrappers=NO
idle_session_timeout=600
data_connection_timeout=300
"""


def start_vsftpd(binary: str, workdir: str, big_file: str, max_clients: int,
                 pasv_range: tuple[int, int], extra_options: list[str]) -> ServerUnderTest:
    if os.geteuid() != 0:
        raise ServerError("vsftpd needs root to run (it changes root and user for each session)")
    base = os.path.join(workdir, "vsftpd")
    anon_root = os.path.join(base, "root")
    upload_dir = os.path.join(anon_root, "upload")
    empty_dir = os.path.join(base, "empty")
    for folder in (base, anon_root, upload_dir, empty_dir):
        os.mkdir(folder, 0o755)
    # Anonymous sessions run as the account Debian's vsftpd package creates for them (vsftpd also
    # needs that account's home folder to exist). They may write only into the upload folder:
    # vsftpd refuses a writable root.
    ftp_user = "ftp"
    try:
        account = pwd.getpwnam(ftp_user)
    except KeyError:
        raise ServerError("no 'ftp' account; run scripts/install-bench-deps as root") from None
    os.chown(upload_dir, account.pw_uid, account.pw_gid)
    download_name = os.path.basename(big_file) if big_file else ""
    if big_file:
        os.link(big_file, os.path.join(anon_root, download_name))
    port = _free_port()
    config_path = os.path.join(base, "vsftpd.conf")
    with open(config_path, "w", encoding="ascii") as config:
        config.write(VSFTPD_CONFIG.format(
            host=HOST, port=port, max_clients=max_clients, anon_root=anon_root, ftp_user=ftp_user,
            pasv_min=pasv_range[0], pasv_max=pasv_range[1], empty_dir=empty_dir,
            log_file=os.path.join(base, "vsftpd.log")))
        config.writelines(f"{option}\n" for option in extra_options)  # later lines win in vsftpd
    os.chmod(config_path, 0o600)
    server = ServerUnderTest("vsftpd", [binary, config_path], port, "anonymous", "bench@example.org",
                             download_name, "upload", upload_dir, anon_root, forks_sessions=True,
                             upload_owner=(account.pw_uid, account.pw_gid))
    server.start()
    return server


def _append_profiles(profiles_file: str, sections: dict[str, dict[str, str]]):
    """Adds sections to the profiles file that scripts/install wrote (CR LF lines, as the programs write)."""
    with open(profiles_file, "rb") as file:
        text = file.read().decode("utf-8")
    if text and not text.endswith("\n"):
        text += "\r\n"
    for section, keys in sections.items():
        text += f"[{section}]\r\n" + "".join(f"{key}={value}\r\n" for key, value in keys.items())
    with open(profiles_file, "wb") as file:
        file.write(text.encode("utf-8"))


def start_dvftpsrv(binary: str, fixture: str, workdir: str, big_file: str,
                   virtual_folders: int = 0, site_account: bool = False) -> ServerUnderTest:
    """The full server program on a throw-away installation: its own system folder, FTP base and message
    channel port, one profile on loopback with the default options (only its addresses and ports are set),
    and one stored account whose home folder is the served folder. With Virtual_folders, a second account
    of the same home folder and rights has that many virtual folders, each linked to a folder of its own.
    With Site_account, another account of that home folder may also zip, unzip and copy."""
    base = os.path.join(workdir, "dvftpsrv")
    etc, install, ftp_base, root = (os.path.join(base, name) for name in ("etc", "inst", "ftp", "root"))
    for folder in (base, etc, ftp_base, root):
        os.mkdir(folder, 0o755)
    environment = dict(os.environ, PARVEX_ETC=etc, PARVEX_FTP_ROOT=ftp_base, PARVEX_LOCAL_IP=HOST,
                       PARVEX_HEADLESS="1", PARVEX_START_DELAY_MS="0", PARVEX_CHANNEL_PORT=str(_free_port()),
                       # No syslog socket: the main log goes to EventLog.log of the installation rather
                       # than into the machine's system log.
                       PARVEX_SYSLOG_SOCKET=os.path.join(base, "no-syslog"), QT_QPA_PLATFORM="offscreen")
    install_script = os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "scripts", "install")
    subprocess.run([sys.executable, install_script, install], env=environment, check=True,
                   stdout=subprocess.DEVNULL)
    port = _free_port()
    # Only what must differ from a default profile: the address, the FTP port and the administration
    # port (its default, 8880, may be taken by another server on the machine).
    _append_profiles(os.path.join(etc, "ParvexProfiles.dat"), {
        "General": {"NumServers": "1"},
        "FTP_1": {"Port": str(port), "Addr": HOST, "AdminPort": str(_free_port())}})
    user, password = "bench", "bench-" + os.urandom(6).hex()
    # Rights: read, write, make folders, delete. The crowd logs in 500 times at once from one address,
    # so the account allows multiple logins without a count limit.
    subprocess.run([fixture, "user", user, password, root, "0000011110", "", "0", "", "multi=1"],
                   env=environment, check=True)
    alias_account = None
    if virtual_folders:
        targets = os.path.join(base, "virtual")
        aliases = []
        for index in range(virtual_folders):  # bounded by the count
            target = os.path.join(targets, f"t{index:04d}")
            os.makedirs(target, 0o755)
            aliases.append(f"{target}*v{index:04d}*0*rw-")
        alias_account = ("bench-virtual", password)
        subprocess.run([fixture, "user", alias_account[0], password, root, "0000011110", "", "0", "?".join(aliases),
                        "multi=1"], env=environment, check=True)
    site = None
    if site_account:
        # Rights: zip, unzip, copy, read, write, make folders, delete, remove folders.
        site = ("bench-site", password)
        subprocess.run([fixture, "user", site[0], password, root, "1110011111", "", "0", "", "multi=1"],
                       env=environment, check=True)
    download_name = os.path.basename(big_file) if big_file else ""
    if big_file:
        os.link(big_file, os.path.join(root, download_name))
    server = ServerUnderTest("dvftpsrv", [binary], port, user, password, download_name, "", root, root,
                             environment=environment, working_dir=base, alias_account=alias_account,
                             site_account=site)
    server.start()
    return server
