"""What the desktop program's end-to-end tests share: the lines a process
writes, read on a thread of their own so that every wait for one is bounded
as a whole (a program that goes on writing other lines cannot stretch it),
and the program itself started with its trace on standard output.
"""

import json
import queue
import signal
import subprocess
import sys
import threading
import time

START = time.monotonic()


def trace(what):
    """A step of the test on standard error, with the time since the start: where a slow run spent it."""
    sys.stderr.write(f"[test {time.monotonic() - START:6.1f}s] {what}\n")
    sys.stderr.flush()


def check(cond, message):
    if not cond:
        raise AssertionError(message)


class Lines:
    """The lines of `proc`'s standard output (a text pipe), in order."""

    def __init__(self, proc, timeout):
        self.proc = proc
        self.timeout = timeout
        self.seen = []
        self._queue = queue.Queue()
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        for line in self.proc.stdout:
            self._queue.put(line.rstrip("\n"))
        self._queue.put(None)

    def _take(self, deadline, what):
        """The next line, None at the end of the output; an error once the deadline has passed."""
        try:
            line = self._queue.get(timeout=max(0.0, deadline - time.monotonic()))
        except queue.Empty:
            raise AssertionError(f"no line {what} within {self.timeout} s; saw {self.seen[-20:]!r}")
        if line is not None:
            self.seen.append(line)
        return line

    def next_matching(self, match, what):
        """The first line from now on for which `match` holds, within the timeout of this call."""
        deadline = time.monotonic() + self.timeout
        while True:
            line = self._take(deadline, what)
            if line is None:
                raise AssertionError(f"program ended ({self.proc.wait()}) before a line {what}; saw {self.seen[-20:]!r}")
            if match(line):
                trace(f"saw a line {what}")
                return line

    def next_line(self, what):
        return self.next_matching(lambda line: True, what)

    def drain(self):
        """Every line up to the end of the output, within the timeout."""
        deadline = time.monotonic() + self.timeout
        while self._take(deadline, "ending the output") is not None:
            pass


class Shell(Lines):
    """The desktop program with `args`, its trace on standard output; `stderr` as subprocess takes it."""

    def __init__(self, program, args, env, stderr, timeout):
        trace(f"start {' '.join(args)}")
        # Bytes that are not UTF-8 are shown replaced rather than ending the reader.
        super().__init__(subprocess.Popen([program, "--trace", *args], stdout=subprocess.PIPE, stderr=stderr,
                                          env=env, text=True, errors="replace"), timeout)

    def wait_for(self, prefix):
        """The first line from now on that starts with `prefix`."""
        return self.next_matching(lambda line: line.startswith(prefix), f"starting {prefix!r}")

    def wait_for_containing(self, text):
        """The first line from now on that contains `text`."""
        return self.next_matching(lambda line: text in line, f"with {text!r}")

    def report(self, what, window="main"):
        """The value of the page script's report `what` from `window`."""
        marker = f"zelk-check {window} {what} "
        return json.loads(self.wait_for_containing(marker).split(marker, 1)[1])

    def quit(self):
        self.proc.send_signal(signal.SIGTERM)
        code = self.proc.wait(timeout=self.timeout)
        trace(f"quit with status {code}")
        return code
