#!/usr/bin/env python3
"""examples/bounce.zv: the ball dragged to a new starting height, the motion
played by the idle handler from the menu and from the space bar, undo of
the drag. The idle handler runs every 0.1 s of the clock and moves t on by
0.1: the motion plays at the speed of time."""
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import zvdrive  # noqa: E402
from zvdrive import Step, approx, drag, grows, key, menu, menu_state, undo  # noqa: E402

BALL_PLOT = 1
# t moves on by at most 0.1 a tenth of a second (and one step more): 1.1 a
# second. Faster, it ran at every 20 ms tick of the view.
AT_REAL_TIME = grows("t", 2.0, 1.1, 0.25)

STEPS = [
    Step("start", vars={"h0": 1.5, "t": 0, "running": 0}),
    Step("pause not checked", menu_state("Animation/Pause", checked=False), shot=False),
    Step("ball dragged up", drag((0, 1.5), (0, 2.5), BALL_PLOT), vars={"h0": approx(2.5, 0.05)}),
    Step("played to the end", [menu("Animation/Run"), AT_REAL_TIME],
         vars={"t": 4, "running": 0}),
    Step("run enabled again", menu_state("Animation/Run", enabled=True), shot=False),
    Step("undo the run", undo(), vars={"t": 0, "h0": approx(2.5, 0.05)}),
    Step("played with the space bar", [key("space"), AT_REAL_TIME], vars={"t": 4, "running": 0},
         shot="played to the end"),
]

zvdrive.main("bounce", STEPS, size=(800, 480))
