#!/usr/bin/env python3
"""Eight loads of a 16 MB file at the packed program's 128 MB maximum
(tests/e2e/loads_at_maximum.zv). One undo level was left, the engine keeping
the room its read had taken while the value store discarded its levels, and
nothing said that levels went. The levels that fit beside the handler's
copies stay (three), each undoes to its own load, and the status line says
every time levels go: the counts it gives add up to the levels gone."""
import array
import os
import re
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import zvdrive  # noqa: E402
from zvdrive import Failure, Step, key, menu_state, undo  # noqa: E402

LOADS = 8
SAMPLE = 0.5   # each of the file's 2,000,000 doubles (16 MB)
KEPT = 3       # undo levels kept after the eight loads


def write_samples(app):
    with open(os.path.join(app.work, "samples.bin"), "wb") as f:
        array.array("d", [SAMPLE]).tofile(f)
        array.array("d", [SAMPLE] * (2000000 - 1)).tofile(f)


DISCARDED = re.compile(r"(\d+) undo steps? discarded to make room: "
                       r"the memory is at its maximum, 128\.0 MB$")
said = {}   # load -> the undo levels its status line said went


def said_after(load):
    """Once the load is stored, what the status line says of it."""
    def read(app):
        app.wait_for(lambda app: zvdrive.matches(load, app.vars().get("k")), "load %d" % load)
        status = app.status()
        match = DISCARDED.match(status)
        if match:
            said[load] = int(match.group(1))
        elif status != "Ready":
            raise Failure("load %d: the status line says %r" % (load, status))
    return read


def discarded_said(app):
    """Each time levels went the status line said how many: the counts
    said add up to the levels gone (those of the eight loads and the
    first value's, less the levels kept)."""
    if sum(said.values()) != LOADS + 1 - (KEPT + 1):
        raise Failure("levels said discarded after each load %r, expected %d in all" %
                      (said, LOADS - KEPT))
    if b"Not enough memory" in app.output() or b" handler" in app.output():
        raise Failure("a load failed: %r" % app.output()[-600:])


STEPS = [
    Step("start", [write_samples], vars={"k": 0, "last": 0}, shot=False),
] + [
    Step("load %d" % n, [key("l"), said_after(n)], vars={"k": n, "last": n + SAMPLE}, shot=False)
    for n in range(1, LOADS + 1)
] + [
    Step("undo %d" % n, [menu_state("Edit/Undo", enabled=True), undo()],
         vars={"k": LOADS - n, "last": LOADS - n + SAMPLE}, shot=False)
    for n in range(1, KEPT + 1)
] + [
    Step("no level left", menu_state("Edit/Undo", enabled=False), shot=False),
    Step("the levels that went were said", discarded_said, shot=False),
]

zvdrive.main("loads_at_maximum", STEPS)
