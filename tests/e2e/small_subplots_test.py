#!/usr/bin/env python3
"""tests/e2e/small_subplots.zv: a 5 x 5 grid of subplots, each with a title
and x and y axis labels, in a 600 x 450 window, then in a 400 x 300 one. Each frame keeps the height of a few text rows and shows two or
more y numbers (sines, exponentials, +-10 and +-1e5 tell apart), the text
set smaller where the subplots are small."""
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import zvdrive  # noqa: E402
from zvdrive import Step, resize  # noqa: E402

STEPS = [
    Step("start"),
    # Smaller still: the text keeps to its legible floor.
    Step("a smaller window", resize(400, 300)),
]
zvdrive.main("small_subplots", STEPS, size=(600, 450))
