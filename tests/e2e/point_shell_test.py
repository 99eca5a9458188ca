#!/usr/bin/env python3
"""The desktop program around examples/point.zv: the first window's size,
the status bar (Ready as its idle text, the mousedown handler's _msg during
a drag), the zoom band drawn while the mouse is dragged; with settings of
an earlier run (--variant settings), the saved placement and the user's
choice of no interactive highlight, which the image's own does not
override."""
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import zvdrive  # noqa: E402
from zvdrive import (Step, approx, drag_and_hold, key, menu_state, release,  # noqa: E402
                     wait_for)

PLACEMENT = {"WindowLeft": 10, "WindowRight": 610, "WindowTop": 20, "WindowBottom": 470,
             "WindowShowCmd": 1}


def first_window(check, what):
    """The frame (x, y, width, height) of the first window, before the
    driver moved and sized it."""
    return wait_for(lambda app: check(*app.first_frame), what)


def red_pixels(app):
    """Pixels of the highlight's red in the window."""
    rgb = app.screenshot().rgb
    return sum(1 for i in range(0, len(rgb), 3)
               if rgb[i] > 200 and rgb[i + 1] < 60 and rgb[i + 2] < 60)


def band_along(start, end):
    """The band's top edge, from the press to the pointer, is dotted over
    the white plot area: many of its pixels are dark."""
    def check(app):
        frame = app.geometry()["frame"]
        (x0, y0), (x1, _) = app.where(*start), app.where(*end)
        y = y0 - frame[1]

        def dark(a):
            shot = a.screenshot()
            row = shot.row(y)
            xs = range(min(x0, x1) - frame[0] + 2, max(x0, x1) - frame[0] - 2)
            return sum(1 for x in xs if sum(row[3 * x:3 * x + 3]) < 300) > len(xs) // 4
        app.wait_for(dark, "the zoom band's edge")
    return check


STEPS = [
    Step("the first window has a figure's size",
         first_window(lambda x, y, w, h: w >= 600 and h >= 450,
                      "a first window of 600 x 450 or more"),
         shot=False),
    Step("start", vars={"x": 0.5, "y": 0.5}),
    Step("Ready comes back after the menu's prompts",
         menu_state("Point/Reset", enabled=False), shot="start"),
    Step("the handler's message during the drag", drag_and_hold((0.5, 0.5), (0.7, 0.4)),
         vars={"x": approx(0.7, 0.01), "y": approx(0.4, 0.01)}),
    Step("the release", release(), vars={"x": approx(0.7, 0.01), "y": approx(0.4, 0.01)}),
    Step("zoom mode", key("ctrl+2"), shot=False),
    Step("the zoom band while dragging",
         [drag_and_hold((0.1, 0.9), (0.4, 0.5)), band_along((0.1, 0.9), (0.4, 0.5))]),
    Step("the zoom on release", release()),
]

SETTINGS_STEPS = [
    Step("the saved placement comes back",
         first_window(lambda *frame: frame == (10, 20, 600, 450), "the saved 600 x 450 at 10, 20"),
         shot=False),
    Step("start without highlight",
         wait_for(lambda app: red_pixels(app) == 0, "no highlighted frame"),
         vars={"x": 0.5, "y": 0.5}),
]

if __name__ == "__main__":
    if zvdrive.option("--variant") == "settings":
        zvdrive.main("point_settings", SETTINGS_STEPS,
                     settings=dict(PLACEMENT, InteractiveHilight=0))
    else:
        zvdrive.main("point_shell", STEPS)
