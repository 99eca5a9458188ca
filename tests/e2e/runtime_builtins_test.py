#!/usr/bin/env python3
"""The runtime's built-ins in the packed program (tests/e2e/runtime_builtins.zv):
c2dm, margin and tf2ss in the init handler, figuretitle and currentfigure
in the draw handler, and _width and _height, which are the figure view's
pixels through the built-ins and the handler's inputs alike."""
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import zvdrive  # noqa: E402
from zvdrive import Step, approx, caption_is, key, resize  # noqa: E402


def size_is_the_view(app):
    """_width and _height read the view's size in pixels, not a multiple."""
    view = app.geometry()["view"]
    app.wait_for(lambda a: a.vars().get("fig") == [view[2], view[3]],
                 "fig = the view's %d x %d" % (view[2], view[3]))


# figuretitle(sprintf('%d', currentfigure)) names the document after
# instance 0; the caption adds " - " and the program's name.
# c2dm of 1/(s+1) at 0.1 s: num 1 - exp(-0.1), den [1 -exp(-0.1)]; the last
# gain margin of 1/(s+1)^3 is 8; tf2ss of a second-order system: 2 states.
STEPS = [
    Step("start", caption_is("0 - Zentrova Runtime"),
         vars={"num": approx(0.0952, 1e-4), "den": approx([1, -0.9048], 1e-4), "gm": approx(8, 1e-6),
               "states": 2}),
    Step("s reads the figure size", [key("s"), size_is_the_view], vars={"same": 1}, shot=False),
    Step("a larger window", [resize(800, 560), key("s"), size_is_the_view], vars={"same": 1}),
]

zvdrive.main("runtime_builtins", STEPS)
