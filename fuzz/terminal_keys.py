#!/usr/bin/env python3
"""Random keys at the qel console's line reader, through a pseudo-terminal.

Each input is a run of key bytes typed at `qel` (no arguments, so it reads
its terminal): the console must stay alive through it, then drop whatever
the keys left with Ctrl+C, run a command typed after them and end with
status 0 at Ctrl+D. The keys that end the console otherwise (a signal, a
hang, another status) are a finding.

    terminal_keys.py QEL --replay DIR
        types every file of DIR (the regression corpus); fails on a finding.
    terminal_keys.py QEL --fuzz SECONDS --corpus DIR [--seed N] [--jobs N]
        types random and mutated key runs for SECONDS; each finding is
        written into DIR under the hash of its bytes.

The keys that the terminal itself turns into signals or flow control
(Ctrl+Z, Ctrl+\\, Ctrl+S, Ctrl+Q) are never typed: they stop, end or pause
the program by the terminal's rules, not the reader's.
"""

import argparse
import fcntl
import hashlib
import os
import pty
import random
import select
import struct
import sys
import termios
import threading
import time

# Seconds: for the prompt or the end on a loaded machine, and without output
# before the keys count as read.
LIMIT = 30.0
QUIET = 0.3

# Bytes the terminal acts on itself (see above).
TERMINAL_KEYS = {0x1a, 0x1c, 0x13, 0x11}

ESC = b"\x1b"
# Pieces that random runs are made of: the sequences terminals send for
# editing keys, Meta (Alt) with every letter and digit, the marks around
# pasted text, control keys, text, characters beyond ASCII and stray bytes.
PIECES = (
    [ESC + b"[" + k for k in (b"A", b"B", b"C", b"D", b"H", b"F", b"3~", b"1~", b"4~", b"7~", b"8~",
                              b"2~", b"5~", b"6~", b"200~", b"201~", b"Z")] +
    [ESC + b"[1;" + m + k for m in (b"2", b"3", b"5", b"6") for k in (b"A", b"B", b"C", b"D", b"H", b"F")] +
    [ESC + b"O" + k for k in (b"A", b"B", b"C", b"D", b"H", b"F", b"P", b"Q")] +
    [ESC + bytes([c]) for c in range(0x20, 0x7f)] +
    [ESC + bytes([c]) for c in range(0x00, 0x20) if c not in TERMINAL_KEYS] +
    [ESC, ESC + ESC, b"\x18\x18"] +
    [bytes([c]) for c in range(0x00, 0x20) if c not in TERMINAL_KEYS] +
    [b"\x7f", b"'", b'"', b"(", b")", b"end", b"for", b"x", b"disp", b"a", b" ", b"1", b"...",
     "é".encode(), "ø".encode(), "°".encode(), "日本".encode(), "\u0088".encode()] +
    [bytes([c]) for c in (0x80, 0xa4, 0xb0, 0xc3, 0xe3, 0xf8, 0xff)]
)


def random_keys(rnd):
    """A run of 1 to 300 bytes of pieces; Enter seldom."""
    keys = b""
    length = rnd.choice((8, 40, 120, 300))
    while len(keys) < length:
        keys += rnd.choice(PIECES)
    return keys[:length]


def mutate(rnd, keys):
    """A corpus entry changed in one place, or two spliced."""
    keys = bytearray(keys)
    at = rnd.randrange(len(keys) + 1)
    kind = rnd.randrange(3)
    if kind == 0:
        keys[at:at] = rnd.choice(PIECES)
    elif kind == 1 and keys:
        del keys[at:at + rnd.randrange(1, 9)]
    else:
        keys[at:at] = random_keys(rnd)[:rnd.randrange(1, 60)]
    return bytes(b for b in keys if b not in TERMINAL_KEYS)


class Console:
    """qel on a pseudo-terminal of the given size."""

    def __init__(self, qel, home, columns):
        env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "TERM": "xterm", "HOME": home}
        self.pid, self.fd = pty.fork()
        if self.pid == 0:
            fcntl.ioctl(0, termios.TIOCSWINSZ, struct.pack("HHHH", 24, columns, 0, 0))
            os.execve(qel, [qel], env)
        self.shown = b""
        self.status = None

    def read_until(self, done, limit=LIMIT, quiet=None):
        """Reads until done(shown), or until `quiet` seconds pass without
        output; False at the limit or when the program ended."""
        deadline = time.monotonic() + limit
        while not done(self.shown):
            left = deadline - time.monotonic()
            if left <= 0:
                return False
            ready, _, _ = select.select([self.fd], [], [], min(left, quiet or left))
            if not ready:
                if quiet is not None:
                    return True
                continue
            try:
                chunk = os.read(self.fd, 65536)
            except OSError:
                chunk = b""
            if not chunk:
                return False
            self.shown += chunk
        return True

    def type(self, keys, rnd):
        """Writes the keys in chunks of random sizes, as typed or pasted."""
        self.shown += b"\0"
        at = 0
        while at < len(keys):
            step = rnd.choice((1, 3, 16, len(keys)))
            try:
                os.write(self.fd, keys[at:at + step])
            except OSError:
                return
            at += step
            self.read_until(lambda shown: False, limit=0.01, quiet=0.01)

    def ended(self):
        """The exit status once the program ended within the limit, else None
        (it is then killed)."""
        deadline = time.monotonic() + LIMIT
        while time.monotonic() < deadline:
            pid, status = os.waitpid(self.pid, os.WNOHANG)
            if pid != 0:
                os.close(self.fd)
                return os.waitstatus_to_exitcode(status)
            self.read_until(lambda shown: False, limit=0.05, quiet=0.05)
        os.kill(self.pid, 9)
        os.waitpid(self.pid, 0)
        os.close(self.fd)
        return None


def has_prompt(shown):
    tail = shown[shown.rfind(b"\0") + 1:]
    return tail.endswith(b">> ") or tail.endswith(b"... ")


def try_keys(qel, home, keys, rnd):
    """None when the console came through `keys`, else what went wrong."""
    console = Console(qel, home, rnd.choice((20, 80, 200)))
    if not console.read_until(lambda shown: shown.endswith(b">> ")):
        return "no first prompt (status %s)" % console.ended()
    console.type(keys, rnd)
    alive = console.read_until(lambda shown: False, quiet=QUIET)
    if alive:
        # Whatever the keys left (a line, a search, a block): dropped. A
        # Ctrl+V left waiting would take the Ctrl+C as a character: Ctrl+G
        # (a beep) goes first.
        console.type(b"\x07", rnd)
        alive = console.read_until(lambda shown: False, quiet=QUIET)
    if alive:
        console.type(b"\x03", rnd)
        alive = console.read_until(has_prompt)
    if alive:
        console.type(b"disp(12345)\r", rnd)
        alive = console.read_until(lambda shown: b" 12345\r\n" in shown[shown.rfind(b"\0"):])
        if alive:
            alive = console.read_until(has_prompt)
        if alive:
            console.type(b"\x04", rnd)
    status = console.ended()
    # Keys that end the input or quit on their own end it with status 0.
    if status == 0:
        return None
    problem = "ended with status %s" % status if status is not None else "hung"
    return "%s; shown last: %r" % (problem, console.shown[-300:])


def replay(qel, home, folder):
    names = sorted(os.listdir(folder))
    failed = 0
    for name in names:
        with open(os.path.join(folder, name), "rb") as f:
            keys = f.read()
        problem = try_keys(qel, home, keys, random.Random(name))
        if problem:
            failed += 1
            print("%s: %s" % (name, problem))
    print("%d of %d key runs failed" % (failed, len(names)))
    return 1 if failed else 0


def fuzz(qel, home, seconds, folder, seed, jobs):
    os.makedirs(folder, exist_ok=True)
    corpus = []
    for name in sorted(os.listdir(folder)):
        with open(os.path.join(folder, name), "rb") as f:
            corpus.append(f.read())
    deadline = time.monotonic() + seconds
    lock = threading.Lock()
    counts = {"runs": 0, "findings": 0}

    def worker(index):
        rnd = random.Random(seed * 1000 + index)
        while time.monotonic() < deadline:
            keys = mutate(rnd, rnd.choice(corpus)) if corpus and rnd.random() < 0.5 else random_keys(rnd)
            problem = try_keys(qel, home, keys, rnd)
            with lock:
                counts["runs"] += 1
                if problem:
                    counts["findings"] += 1
                    name = hashlib.sha1(keys).hexdigest()[:16]
                    with open(os.path.join(folder, name), "wb") as f:
                        f.write(keys)
                    print("%s: %s" % (name, problem), flush=True)

    threads = [threading.Thread(target=worker, args=(i,)) for i in range(jobs)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    print("%d runs, %d findings" % (counts["runs"], counts["findings"]))
    return 1 if counts["findings"] else 0


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("qel")
    parser.add_argument("--replay")
    parser.add_argument("--fuzz", type=float)
    parser.add_argument("--corpus")
    parser.add_argument("--seed", type=int, default=1)
    parser.add_argument("--jobs", type=int, default=1)
    args = parser.parse_args()
    import tempfile
    with tempfile.TemporaryDirectory() as home:
        if args.replay:
            return replay(args.qel, home, args.replay)
        if args.fuzz and args.corpus:
            return fuzz(args.qel, home, args.fuzz, args.corpus, args.seed, args.jobs)
    parser.print_usage()
    return 2


if __name__ == "__main__":
    sys.exit(main())
