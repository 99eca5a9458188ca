#!/usr/bin/env python3
"""examples/control.zv: the gain set with the logarithmic slider, the zero
and a pole dragged along the real axis of the root locus, the zero set with
its slider and undone; every plot follows the same variables. Then the
window made small."""
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import zvdrive  # noqa: E402
from zvdrive import Step, approx, drag, resize, slide, undo  # noqa: E402

# The ids of control.zv's defines, and its subplots.
POLES, ZERO, LOCUS, GAIN, ZSLIDER = 1, 2, 3, 4, 5
PANEL, ROOTS = 0, 1

def first_window(app):
    """The program's first window: 1100 x 600 for the eight plots below the
    menus and the toolbar, before the driver sized it."""
    _, _, width, height = app.first_frame
    if width != 1100 or height < 640:
        raise zvdrive.Failure("the first window is %d x %d" % (width, height))


STEPS = [
    Step("the first window holds the eight plots' text", first_window, shot=False),
    Step("start", vars={"k": 2, "z": -3, "p": [-0.5, -1.5, -4]}),
    Step("gain from its slider", slide(GAIN, 1, 0.75, PANEL), vars={"k": approx(17.8, 1.5)}),
    Step("zero dragged", drag((-3, 0), (-2, 0), ROOTS), vars={"z": approx(-2, 0.1)}),
    Step("pole dragged", drag((-1.5, 0), (-2.5, 0), ROOTS),
         vars={"p": approx([-0.5, -2.5, -4], 0.1)}),
    Step("zero from its slider", slide(ZSLIDER, 1, 0.5, PANEL), vars={"z": approx(-5.05, 0.2)}),
    Step("undo the zero", undo(), vars={"z": approx(-2, 0.1)}),
    # Small: the magnitude axis still shows two numbers or more, not "1"
    # alone.
    Step("a small window", resize(400, 300)),
]

zvdrive.main("control", STEPS, size=(1100, 667))
