#!/usr/bin/env python3
"""A marker moved by keys over a long line that stays
(tests/e2e/marker_over_line.zv): each step draws the same line again, which
the window keeps knowing; a key that raises one point of the line shows it
at once, a handler that writes over its input leaves the line as stored,
and undo and redo bring the raised point back and forth."""
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import zvdrive  # noqa: E402
from zvdrive import Step, approx, key, redo, undo  # noqa: E402

STEPS = [
    Step("start", vars={"mx": approx(0.2, 1e-9)}),
    Step("the line grows long", key("l"), vars={"mx": approx(0.2, 1e-9)}),
    Step("the marker moves", key("Right"), vars={"mx": approx(0.4, 1e-9)}),
    Step("a handler writes over its input", key("t"), vars={"mx": approx(0.4, 1e-9)},
         shot="the marker moves"),
    Step("one point rises", key("s")),
    Step("the marker moves over the raised point", key("Right"),
         vars={"mx": approx(0.6, 1e-9)}),
    # The toolbar's Redo is enabled from here on: the pictures of the undo
    # and redo steps are their own.
    Step("undo keeps the raised point", undo(), vars={"mx": approx(0.4, 1e-9)}),
    Step("undo lowers it", undo(), vars={"mx": approx(0.4, 1e-9)}),
    Step("redo raises it", redo(), vars={"mx": approx(0.4, 1e-9)}),
]

zvdrive.main("marker_over_line", STEPS)
