#!/usr/bin/env python3
"""Hostile sizes in the packed program (tests/e2e/hostile_sizes.zv): each
entry of the Sizes menu makes the draw handler ask for too much (runaway
recursion, a plot of 1e7 points, surf(rand(2000)), an image of 3e7
pixels). The program writes the handler's error within seconds, grows its
block to no size twice, keeps answering with its window shown, and draws
the small plot again when it is chosen."""
import os
import re
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import zvdrive  # noqa: E402
from zvdrive import Step, menu  # noqa: E402

# Seconds from the menu command to the error on a loaded machine; a run
# takes one or two.
LIMIT = 30.0


def fails_with(entry, error):
    """Chooses Sizes/ENTRY and waits for ERROR in the program's output,
    new since the command; the growth notices name no size twice."""
    def act(app):
        before = len(app.output())
        start = time.time()
        app.menu("Sizes/" + entry)
        app.wait_for(lambda a: error.encode() in a.output()[before:],
                     "%r after Sizes/%s" % (error, entry), timeout=LIMIT)
        seconds = time.time() - start
        # The error's trace and the handler's name follow it in writes of
        # their own: a slow build may not have written them yet.
        try:
            app.wait_for(lambda a: b"in draw handler" in a.output()[before:],
                         "the handler named", timeout=5.0)
        except zvdrive.Failure:
            pass
        text = app.output()[before:].decode("utf-8", "replace")
        sizes = re.findall(r"ZV memory expanded to (.*)", text)
        if len(sizes) != len(set(sizes)):
            raise zvdrive.Failure("a size grown to twice: %s" % sizes)
        if "in draw handler" not in text:
            raise zvdrive.Failure("no draw handler named: %s" % text[-800:])
        # The window is still there and the program answers.
        if app.geometry()["view"][2] <= 0:
            raise zvdrive.Failure("no view after %.1f s" % seconds)
    return act


STEPS = [
    Step("start", vars={"which": 0}),
    Step("runaway recursion", fails_with("Recursion", "Recursion too deep"),
         vars={"which": 1}, shot=False),
    Step("a plot of 1e7 points", fails_with("Points", "Data stack overflow"),
         vars={"which": 2}, shot=False),
    Step("surf(rand(2000))", fails_with("Surface", "Plot memory overflow"),
         vars={"which": 3}, shot=False),
    Step("an image of 3e7 pixels", fails_with("Image", "Data stack overflow"),
         vars={"which": 4}, shot=False),
    # As at the start, with Undo enabled by the menu commands.
    Step("the small plot again", menu("Sizes/Small"), vars={"which": 0}),
]

zvdrive.main("hostile_sizes", STEPS)
