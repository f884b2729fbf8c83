"""Banner latency under load: how long a new client waits for its greeting while other clients keep the
server busy with work a client can ask for.

The load: LISTERS sessions list a folder of ENTRIES names over and over (PASV, LIST, read it all), and
DEEP sessions send 4 KiB SIZE lines of a path of 2,000 parts ("d/d/d/...") one after another. The load
runs in separate processes (this file with --load), so that the prober's own timing shares no
interpreter with it. Once every load session has logged in, the prober connects a new client every
PROBE_INTERVAL seconds for DURATION seconds and takes the time from connect() to the whole greeting
line. Talks only to 127.0.0.1.
"""

import argparse
import ftplib
import os
import signal
import socket
import statistics
import subprocess
import sys
import threading
import time

from clients import ClientError

HOST = "127.0.0.1"
LOAD_PROCESSES = 4
PROBE_INTERVAL = 0.05
# The longest SIZE line every server reads (vsftpd's limit is 4096 bytes with CR LF).
DEEP_PATH = "d/" * 2000 + "x"
FOLDER = "banner-listed"


def place_folder(workdir: str, started: list, entries: int):
    """The listed folder, the very same empty files in each server's root (hard links)."""
    source = os.path.join(workdir, "banner-listed-source")
    os.mkdir(source, 0o755)
    for index in range(entries):  # bounded by entries
        open(os.path.join(source, f"f{index:07d}.bin"), "wb").close()
    for server in started:
        server.place_folder(source, FOLDER)


def percentile(values: list[float], share: float) -> float:
    ordered = sorted(values)
    return ordered[min(len(ordered) - 1, int(share * len(ordered)))]


def measure(server, listers: int, deep: int, duration: float, timeout: float) -> tuple[float, float, int]:
    """(p50, p99 of the banner latency in ms, load sessions that failed) of one run against a server."""
    loads = []
    per_process = [(listers * i // LOAD_PROCESSES, deep * i // LOAD_PROCESSES) for i in range(LOAD_PROCESSES + 1)]
    try:
        for i in range(LOAD_PROCESSES):
            count = per_process[i + 1][0] - per_process[i][0]
            deep_count = per_process[i + 1][1] - per_process[i][1]
            loads.append(subprocess.Popen(
                [sys.executable, os.path.abspath(__file__), "--load", str(server.port), server.user,
                 server.password, str(count), str(deep_count), str(timeout)],
                stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, text=True))
        deadline = time.monotonic() + timeout
        for load in loads:  # each says "ready" once its sessions are logged in and working
            line = load.stdout.readline()
            if line.strip() != "ready":
                raise ClientError(f"{server.name}: a load process did not start ({line.strip() or 'no output'})")
            if time.monotonic() > deadline:
                raise ClientError(f"{server.name}: the load took longer than {timeout} s to start")
        time.sleep(1.0)  # every lister is reading its first listing by now
        latencies = []
        end = time.monotonic() + duration
        while time.monotonic() < end:  # bounded by the duration
            latencies.append(banner_latency(server.port, timeout) * 1000)
            time.sleep(PROBE_INTERVAL)
    finally:
        failures = 0
        for load in loads:
            load.send_signal(signal.SIGTERM)
        for load in loads:
            try:
                out, _ = load.communicate(timeout=timeout)
                failures += sum(int(word) for word in out.split() if word.isdigit())
            except subprocess.TimeoutExpired:
                load.kill()
                load.communicate()
    return statistics.median(latencies), percentile(latencies, 0.99), failures


def banner_latency(port: int, timeout: float) -> float:
    """Seconds from connect() to the end of the greeting's last line."""
    started = time.perf_counter()
    with socket.create_connection((HOST, port), timeout=timeout) as sock:
        received = b""
        while True:  # bounded by the socket's timeout
            chunk = sock.recv(4096)
            if not chunk:
                raise ClientError("the server closed the connection before its greeting")
            received += chunk
            lines = received.split(b"\r\n")
            if any(line[:4] in (b"220 ", b"421 ") for line in lines[:-1]):
                return time.perf_counter() - started


# ---------------------------------------------------------------------------
# The load (run as: bannerlatency.py --load PORT USER PASSWORD LISTERS DEEP TIMEOUT)
# ---------------------------------------------------------------------------

def run_load(port: int, user: str, password: str, listers: int, deep: int, timeout: float) -> int:
    stop = threading.Event()
    failures = [0]
    logged_in = threading.Semaphore(0)

    def session(work):
        first = True
        while not stop.is_set():  # a failed session logs in again, until the load stops
            try:
                with ftplib.FTP() as ftp:
                    ftp.connect(HOST, port, timeout=timeout)
                    ftp.login(user, password)
                    if first:
                        logged_in.release()
                        first = False
                    while not stop.is_set():  # until the load stops
                        work(ftp)
            except (OSError, EOFError, *ftplib.all_errors):
                if not stop.is_set():
                    failures[0] += 1
                    if first:
                        logged_in.release()
                        first = False

    def list_once(ftp):
        buffer = bytearray(256 * 1024)
        with ftp.transfercmd(f"LIST {FOLDER}") as data:
            while data.recv_into(buffer):  # until the server closes the data connection
                if stop.is_set():
                    return
        ftp.voidresp()

    def deep_size(ftp):
        try:
            ftp.sendcmd(f"SIZE {DEEP_PATH}")
        except ftplib.error_perm:
            pass  # refused, as expected: the work is in the answering

    threads = [threading.Thread(target=session, args=(list_once,), daemon=True) for _ in range(listers)]
    threads += [threading.Thread(target=session, args=(deep_size,), daemon=True) for _ in range(deep)]
    for thread in threads:
        thread.start()
    for _ in threads:
        logged_in.acquire(timeout=timeout)
    print("ready", flush=True)
    signal.sigwait([signal.SIGTERM])
    stop.set()
    print(failures[0], flush=True)
    return 0


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--load", nargs=6, metavar=("PORT", "USER", "PASSWORD", "LISTERS", "DEEP", "TIMEOUT"),
                        required=True)
    port, user, password, listers, deep, timeout = parser.parse_args().load
    signal.pthread_sigmask(signal.SIG_BLOCK, [signal.SIGTERM])
    return run_load(int(port), user, password, int(listers), int(deep), float(timeout))


if __name__ == "__main__":
    sys.exit(main())
