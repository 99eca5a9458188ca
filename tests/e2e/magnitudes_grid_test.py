#!/usr/bin/env python3
"""tests/e2e/magnitudes_grid.zv: a 4 x 4 grid of sines of amplitude 10 and
1e5, checkered, each with a title and x and y axis labels, in a 600 x 450
window. Every frame shows two or more y numbers, so that a +-10 plot and a
+-1e5 plot tell apart (twelve of the sixteen showed one number, "0")."""
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import zvdrive  # noqa: E402
from zvdrive import Step  # noqa: E402

STEPS = [
    Step("start"),
]
zvdrive.main("magnitudes_grid", STEPS, size=(600, 450))
