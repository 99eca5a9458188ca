#!/usr/bin/env python3
"""Undo and redo in the packed program (tests/e2e/undo_watch.zv): the window
shows the figure of the level reached at once, and the watch handler runs
with the values of that level."""
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import zvdrive  # noqa: E402
from zvdrive import Step, approx, drag, key, redo, undo  # noqa: E402

STEPS = [
    Step("start", vars={"x": 0.5, "seen": 0}),
    Step("drag the point", drag((0.5, 0.5), (0.8, 0.3)),
         vars={"x": approx(0.8, 0.01), "seen": approx(0.8, 0.01)}),
    Step("undo the drag", undo(), vars={"x": 0.5, "seen": 0.5}),
    Step("redo the drag", redo(), vars={"x": approx(0.8, 0.01), "seen": approx(0.8, 0.01)},
         shot="drag the point"),
    Step("z undoes too", key("z"), vars={"x": 0.5, "seen": 0.5}, shot="undo the drag"),
    Step("Z redoes", key("Z"), vars={"x": approx(0.8, 0.01), "seen": approx(0.8, 0.01)},
         shot="drag the point"),
]

zvdrive.main("undo_watch", STEPS)
