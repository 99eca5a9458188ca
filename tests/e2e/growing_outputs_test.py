#!/usr/bin/env python3
"""Handlers whose outputs, or a function they call, grow the value store
(tests/e2e/growing_outputs.zv). A key whose outputs met a full store was run
again on the values it had half stored (one press of "a" counted two), and
a handler that wrote a line and then grew in a function it called wrote the
line twice. Keys, a menu command and a press in the figure, outputs in
either order: each press counts once, and each "w" writes one line."""
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import zvdrive  # noqa: E402
from zvdrive import Failure, Step, key, menu, press  # noqa: E402


def rows(count):
    """A row of zeros of `count` elements, as the probe shows it."""
    return lambda got: got == "[zeros(1,%d)]" % count


def logged(lines):
    """The log holds one line per press of "w"."""
    def check(app):
        path = os.path.join(app.work, "presses.log")
        with open(path) as f:
            got = f.read().splitlines()
        want = ["press %d" % n for n in range(1, lines + 1)]
        if got != want:
            raise Failure("presses.log holds %r, expected %r" % (got, want))
    return check


def grew(app):
    if b"ZV memory expanded" not in app.output():
        raise Failure("the memory never grew: the test no longer reaches the store's limit")


STEPS = [
    Step("start", vars={"k": 0, "m": 0, "w": 0}, shot=False),
    # "w" first, while the store is small: its text grows it.
    Step("w logs and grows", key("w"), vars={"w": 1}, shot=False),
    Step("w again", [key("w"), key("w")], vars={"w": 3}, shot=False),
    Step("one line a press", logged(3), shot=False),
    Step("a pressed", key("a"), vars={"k": 1, "y": rows(300000)}, shot=False),
    Step("a pressed again", key("a"), vars={"k": 2, "y": rows(600000)}, shot=False),
    Step("b, its outputs the other way round", key("b"), vars={"k": 3, "y": rows(900000)},
         shot=False),
    Step("b pressed again", key("b"), vars={"k": 4, "y": rows(1200000)}, shot=False),
    Step("the menu command", menu("Data/Grow"), vars={"m": 1, "my": rows(300000)}, shot=False),
    Step("a press in the figure", press(0.5, 0.5), vars={"m": 2, "my": rows(600000)},
         shot=False),
    Step("the menu command again", menu("Data/Grow"), vars={"m": 3, "my": rows(900000)},
         shot=False),
    Step("the memory grew on the way", grew, shot=False),
]

zvdrive.main("growing_outputs", STEPS)
