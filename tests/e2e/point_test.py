#!/usr/bin/env python3
"""examples/point.zv in the packed program: drag the point, undo and redo,
the menu with its check mark and enabled state, the r key, a resize, and
the g key, which changes nothing on this figure and leaves Undo off."""
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import zvdrive  # noqa: E402
from zvdrive import Step, approx, drag, key, menu, menu_state, redo, resize, undo  # noqa: E402

STEPS = [
    Step("start", vars={"x": 0.5, "y": 0.5, "big": 0}),
    Step("reset disabled in the middle", menu_state("Point/Reset", enabled=False), shot=False),
    Step("drag the point", drag((0.5, 0.5), (0.8, 0.3)),
         vars={"x": approx(0.8, 0.01), "y": approx(0.3, 0.01)}),
    # Undone, the figure is the start's; the toolbar now offers Redo.
    Step("undo the drag", undo(), vars={"x": 0.5, "y": 0.5}),
    Step("redo the drag", redo(), vars={"x": approx(0.8, 0.01), "y": approx(0.3, 0.01)},
         shot="drag the point"),
    Step("big marker from the menu", menu("Point/Big marker"), vars={"big": 1}),
    Step("big marker checked", menu_state("Point/Big marker", checked=True), shot=False),
    Step("r puts the point back", key("r"), vars={"x": 0.5, "y": 0.5, "big": 1}),
    Step("reset disabled again", menu_state("Point/Reset", enabled=False), shot=False),
    Step("drag to a corner past the edge", drag((0.5, 0.5), (1.2, -0.2)), vars={"x": 1, "y": 0}),
    Step("reset from the menu", menu("Point/Reset"), vars={"x": 0.5, "y": 0.5}),
    Step("undo the reset", undo(), vars={"x": 1, "y": 0}),
    Step("a larger window", resize(800, 560), vars={"x": 1, "y": 0}),
    Step("undone back to the start", [undo(), undo(), undo(), undo()],
         vars={"x": 0.5, "y": 0.5, "big": 0}, shot=False),
    # g (the control-design grids' kind) enabled Undo although nothing on
    # the figure changed.
    Step("g leaves Undo off", [key("g"), menu_state("Edit/Undo", enabled=False)], shot=False),
]

zvdrive.main("point", STEPS)
