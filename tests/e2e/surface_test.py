#!/usr/bin/env python3
"""examples/surface.zv: the camera orbited with the mouse (drag mode) and
zoomed by a click (zoom mode; Shift zooms out), the projection from the
Camera menu, the light moved with the arrow keys, undo of an orbit."""
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import zvdrive  # noqa: E402
from zvdrive import Step, key, menu, menu_state, resize, undo  # noqa: E402



def mouse_in_mode(mode, start, end):
    """Chooses a mode of the Figure menu, drags between two points given as
    fractions of the view, and goes back to manipulating."""
    def act(app):
        app.menu("Figure/" + mode)
        x, y, w, h = app.geometry()["view"]
        app.drag_pixels((x + round(w * start[0]), y + round(h * start[1])),
                        (x + round(w * end[0]), y + round(h * end[1])))
        app.menu("Figure/Manipulate")
    return act


def click_in_mode(mode, at, shift=False):
    """A click at a fraction of the view in a mode of the Figure menu."""
    def act(app):
        app.menu("Figure/" + mode)
        x, y, w, h = app.geometry()["view"]
        app.press_pixel(x + round(w * at[0]), y + round(h * at[1]), shift)
        app.menu("Figure/Manipulate")
    return act


STEPS = [
    Step("start", vars={"lightAz": 45, "persp": 1, "curve": 1}),
    Step("perspective checked", menu_state("Camera/Perspective", checked=True), shot=False),
    Step("light to the left", key("Left"), vars={"lightAz": 15}),
    Step("zoom in with a click", click_in_mode("Zoom", (0.5, 0.5))),
    Step("orbit with the mouse", mouse_in_mode("Drag", (0.45, 0.5), (0.6, 0.4))),
    Step("orthographic", menu("Camera/Orthographic"), vars={"persp": 0}),
    Step("zoom out with a shift click", click_in_mode("Zoom", (0.5, 0.5), shift=True)),
    Step("curve hidden", menu("Camera/Curve"), vars={"curve": 0}),
    Step("curve unchecked", menu_state("Camera/Curve", checked=False), shot=False),
    Step("orbit again", mouse_in_mode("Drag", (0.5, 0.5), (0.4, 0.45))),
    Step("undo the orbit", undo()),
    # A small window: faces a few pixels wide show their colours, without
    # the edges that covered them (the surface was black).
    Step("a small window shows the faces", resize(220, 200)),
]

zvdrive.main("surface", STEPS, size=(640, 520))
