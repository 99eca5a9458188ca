#!/usr/bin/env python3
"""The default figure keys in the packed program (tests/e2e/figure_keys.zv):
1 to 5 choose the pointer mode and the toolbar's button follows, l and L
switch the logarithmic axes and redraw, g and G the grid kind, o the scale
lock (a zoom locks it; unlocked, the program's limits return), each as the
Figure menu then shows it."""
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import zvdrive  # noqa: E402
from zvdrive import Step, approx, drag, key, menu_state  # noqa: E402

STEPS = [
    Step("start", vars={"x": 1, "y": 1}),
    Step("l makes x linear", [key("l"), menu_state("Figure/Log X", checked=False)]),
    Step("L makes y linear", [key("L"), menu_state("Figure/Log Y", checked=False)]),
    Step("l and L make them logarithmic again",
         [key("l"), key("L"), menu_state("Figure/Log X", checked=True),
          menu_state("Figure/Log Y", checked=True)]),
    Step("2 zooms", [key("2"), menu_state("Figure/Zoom", checked=True)]),
    # In the zoom mode a drag over the point zooms and leaves it in place;
    # the zoomed limits are the user's: the scale counts as locked.
    Step("a drag zooms in",
         [drag((0.5, 0.5), (2, 2)), menu_state("Figure/Locked Scale", checked=True)],
         vars={"x": 1, "y": 1}),
    Step("5 selects", [key("5"), menu_state("Figure/Select", checked=True)], shot=False),
    Step("1 manipulates again", [key("1"), menu_state("Figure/Manipulate", checked=True)]),
    Step("o unlocks the zoomed scale",
         [key("o"), menu_state("Figure/Locked Scale", checked=False)]),
    Step("o locks it again", [key("o"), menu_state("Figure/Locked Scale", checked=True)],
         shot="o unlocks the zoomed scale"),
    Step("the point moves", drag((1, 1), (2, 0.5)),
         vars={"x": approx(2, 0.1), "y": approx(0.5, 0.05)}),
    Step("g shows the basic grid",
         [key("g"), menu_state("Figure/Options/Grid/Basic", checked=True)], shot=False),
    Step("G the full grid", [key("G"), menu_state("Figure/Options/Grid/Full", checked=True)],
         shot=False),
    Step("G again none", [key("G"), menu_state("Figure/Options/Grid/None", checked=True)],
         shot=False),
]

zvdrive.main("figure_keys", STEPS)
