"""Shared pieces of the session-policy tests against DvFtpSrv.

The tests speak to the real server program over loopback: 127.0.0.1 is the
address the server never filters, 127.0.0.2 a remote client that the address
lists, bans and kicks judge.
"""

import configparser
import html
import os
import re
import socket
import time
import unittest

from dvftpsrv import ParvexServer, wait_until
from harness import PATIENCE

REMOTE = "127.0.0.2"
MEGABYTE = 1048576


def write(path, data):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)


def read(path):
    with open(path, "rb") as f:
        return f.read()


def reply(control):
    """The lines of one reply, continuation lines included."""
    lines = [control.line()]
    while not re.match(r"^\d{3} ", lines[-1]):
        lines.append(control.line())
    return lines


def passive_address(control):
    """PASV on a raw connection; the address (host, port) it announces, not yet connected."""
    answer = control.cmd("PASV")
    numbers = re.search(r"\((\d+),(\d+),(\d+),(\d+),(\d+),(\d+)\)", answer)
    assert numbers, answer
    return ".".join(numbers.group(1, 2, 3, 4)), int(numbers.group(5)) * 256 + int(numbers.group(6))


def passive_data(control, source=None):
    """PASV on a raw connection; the data connection it announces, connected (from Source when given: the
    server takes data connections only from the control connection's address)."""
    return socket.create_connection(passive_address(control), timeout=PATIENCE,
                                    source_address=(source, 0) if source else None)


def login(control, user, password):
    """USER and PASS on a raw connection; the lines of the PASS reply."""
    assert control.cmd("USER " + user) == "331 Password required for %s." % user
    control.send("PASS %s\r\n" % password)
    return reply(control)


class PolicyTestCase(unittest.TestCase):
    """Servers made here are stopped and removed after the test."""

    def server(self, profiles=None, **kw):
        srv = ParvexServer(profiles=profiles or {1: {}}, **kw)
        self.addCleanup(srv.cleanup)
        return srv

    def session(self, srv, user, password, profile=1, source=REMOTE):
        """A raw control connection logged in; its welcome lines are read."""
        control = srv.raw(profile, source=source)
        self.addCleanup(control.close)
        self.assertTrue(control.line().startswith("220 "))
        lines = login(control, user, password)
        self.assertEqual(lines[-1], "230 User %s logged in." % user, lines)
        return control

    def client(self, srv, user, password, profile=1, source=REMOTE):
        ftp = srv.ftp(profile, user, password, source=source)
        self.addCleanup(ftp.close)
        return ftp

    @staticmethod
    def ini(srv, name):
        """The keys of Data/<name> as a dict of sections (empty when the file is missing)."""
        parser = configparser.ConfigParser(interpolation=None)
        parser.optionxform = str
        path = os.path.join(srv.install, "Data", name)
        if os.path.exists(path):
            parser.read(path, encoding="utf-8")
        return {section: dict(parser[section]) for section in parser.sections()}

    @staticmethod
    def day_log(srv, profile=1):
        """The lines of today's HTML day log as text: tags taken out, entities read."""
        try:
            text = srv.log_file("%s_%d.html" % (time.strftime("%Y%m%d"), profile))
        except FileNotFoundError:
            return []
        return [html.unescape(re.sub(r"<[^>]*>", "", line)) for line in text.split("\r\n")]

    def assertLogged(self, srv, pattern, profile=1, timeout=PATIENCE):
        """Some day-log line (after its time stamp) matches the pattern in full."""
        found = wait_until(lambda: any(re.fullmatch(r"\d{4}-\d\d-\d\d \d\d:\d\d:\d\d> " + pattern, line)
                                       for line in self.day_log(srv, profile)), timeout=timeout)
        self.assertTrue(found, "no day-log line matches %r:\n%s" % (pattern, "\n".join(self.day_log(srv, profile))))

    def assertNotLogged(self, srv, pattern, profile=1):
        lines = [line for line in self.day_log(srv, profile) if re.search(pattern, line)]
        self.assertEqual(lines, [])


def recorder(srv, name):
    """A program for an event's "run a program" action that appends each of its arguments as a line to a file:
    (program, file)."""
    record = os.path.join(srv.base, name + ".txt")
    script = os.path.join(srv.base, name + ".sh")
    with open(script, "w") as f:
        f.write("#!/bin/sh\nprintf '%%s\\n' \"$@\" >> '%s'\n" % record)
    os.chmod(script, 0o755)
    return script, record


def session_prefix(source, user):
    """The day log's prefix of a session's lines, as a pattern."""
    return r" *\[%s\] \[%s\] \[\d+\.\d{15}\]  " % (re.escape(source), re.escape(user))
