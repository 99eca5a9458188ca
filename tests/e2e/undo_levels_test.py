#!/usr/bin/env python3
"""Undo levels of a large variable (tests/e2e/undo_levels.zv): five presses
each make a value of 2.4 MB, and five undos take them all back. Edit/Undo
went grey after two undos, with the memory at 18 of its 128 MB: the store
discarded the oldest levels before it grew."""
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import zvdrive  # noqa: E402
from zvdrive import Failure, Step, key, menu_state, undo  # noqa: E402


def last(k):
    """y's last element, as its make variable `top` holds it."""
    return 300000 * k


def nothing_discarded(app):
    if b"discarded" in app.output():
        raise Failure("undo levels were discarded: %r" % app.output()[-300:])


STEPS = [
    Step("start", vars={"k": 1, "top": last(1)}),
    Step("five presses", [key("n")] * 5, vars={"k": 6, "top": last(6)}),
] + [
    Step("undo %d" % n, undo(), vars={"k": 6 - n, "top": last(6 - n)}, shot=False)
    for n in range(1, 5)
] + [
    Step("undo 5, back at the start", [menu_state("Edit/Undo", enabled=True), undo()],
         vars={"k": 1, "top": last(1)}),
    Step("nothing left to undo", menu_state("Edit/Undo", enabled=False), shot=False),
    Step("no level discarded", nothing_discarded, shot=False),
]

zvdrive.main("undo_levels", STEPS)
