#!/usr/bin/env python3
"""examples/data.zv: dragging the peak of the field moves the contours, the
arrows, the image, the cells and the profiles; the Colours menu's check
marks; the Width menu's enabled states."""
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import zvdrive  # noqa: E402
from zvdrive import Step, approx, drag, menu, menu_state, undo  # noqa: E402

FIELD = 0

STEPS = [
    Step("start", vars={"px": -0.5, "py": 0.5, "width": 1, "cmap": 2}),
    Step("heat checked", menu_state("Colours/Heat", checked=True), shot=False),
    Step("peak dragged", drag((-0.5, 0.5), (0.8, -0.6), FIELD),
         vars={"px": approx(0.8, 0.05), "py": approx(-0.6, 0.05)}),
    Step("grey colour map", menu("Colours/Grey"), vars={"cmap": 1}),
    Step("grey checked", menu_state("Colours/Grey", checked=True), shot=False),
    Step("narrower", menu("Width/Narrower"), vars={"width": 0.5}),
    Step("undo narrower", undo(), vars={"width": 1}),
    Step("ocean colour map", menu("Colours/Ocean"), vars={"cmap": 3, "width": 1}),
    Step("narrowest", [menu("Width/Narrower"), menu("Width/Narrower")], vars={"width": 0.25}),
    Step("narrower disabled", menu_state("Width/Narrower", enabled=False), shot=False),
    Step("peak dragged past the corner", drag((0.8, -0.6), (2.6, 2.6), FIELD),
         vars={"px": 2, "py": 2}),
]

zvdrive.main("data", STEPS, size=(900, 600))
