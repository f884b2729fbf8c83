"""A network of its own for a stretch of the benchmark: the calling thread moves into a fresh network namespace
(loopback only, nothing else of the machine on it, the machine's own untouched), and everything it starts meanwhile
(servers, clients) runs there; on leaving, the thread returns to the machine's network and the namespace goes with
its last process.

    with OwnNetwork(ports=(40000, 41999)):
        server.start()
        ...
        server.stop()

Needs root (CAP_SYS_ADMIN). Only loopback exists inside.
"""

import ctypes
import os
import subprocess

CLONE_NEWNET = 0x40000000


class OwnNetworkError(RuntimeError):
    pass


def _libc_call(name: str, *args):
    libc = ctypes.CDLL(None, use_errno=True)
    if getattr(libc, name)(*args) != 0:
        error = ctypes.get_errno()
        raise OwnNetworkError(f"{name}: {os.strerror(error)}")


class OwnNetwork:
    """Ports, when given, become the namespace's ephemeral range (net.ipv4.ip_local_port_range)."""

    def __init__(self, ports: tuple[int, int] | None = None):
        self.ports = ports
        self._home = None

    def __enter__(self):
        self._home = os.open("/proc/thread-self/ns/net", os.O_RDONLY | os.O_CLOEXEC)
        try:
            _libc_call("unshare", CLONE_NEWNET)
            subprocess.run(["ip", "link", "set", "lo", "up"], check=True)
            if self.ports:
                with open("/proc/sys/net/ipv4/ip_local_port_range", "w", encoding="ascii") as range_file:
                    range_file.write(f"{self.ports[0]} {self.ports[1]}")
        except BaseException:
            self.__exit__(None, None, None)
            raise
        return self

    def __exit__(self, *exc):
        try:
            _libc_call("setns", self._home, CLONE_NEWNET)
        finally:
            os.close(self._home)
        return False
