#!/usr/bin/env python3
"""examples/curves.zv: the control panel's slider, check box, popup menu
and text field, the Function menu's check marks, and the default figure keys
for logarithmic axes and the grid on the selected plot."""
import os
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import zvdrive  # noqa: E402
from zvdrive import (Step, approx, key, menu, menu_state, press, press_element, redo,  # noqa: E402
                     slide, undo)

# The controls' ids (the defines of curves.zv) and the subplots.
PSLIDER, SAMPLES, KIND, AMPLITUDE = 1, 2, 3, 4
PANEL, PLOT = 0, 1


def choose_item(rows_down):
    """Presses the popup menu and releases it `rows_down` items lower."""
    def act(app):
        (cx, cy), (_, _, y0, y1) = app.find(KIND, -1, PANEL)
        app.drag_pixels((cx, cy), (cx, cy + rows_down * (y1 - y0 + 2)), steps=4)
    return act


def right_click(x, y, subplot):
    """A right-click at a data point: the subplot under it is selected and
    the options menu opens; Escape closes the menu."""
    def act(app):
        app.separate_press()
        app.click_at(*app.where(x, y, subplot), button=3)
        time.sleep(0.5)
        app.key("Escape")
    return act


def first_window(app):
    """The program's first window: 640 x 560 for the figures below the
    menus and the toolbar, before the driver sized it."""
    _, _, width, height = app.first_frame
    if width != 640 or height < 600:
        raise zvdrive.Failure("the first window is %d x %d" % (width, height))


def type_amplitude(text):
    def act(app):
        app.press_element(AMPLITUDE, -1, PANEL)
        app.type_text(text)
        app.key("Return")
    return act


STEPS = [
    Step("the first window holds the panel and a larger plot", first_window, shot=False),
    Step("start", vars={"p": 1.5, "kind": 2, "a": 1, "samples": 1}),
    Step("slider to a fifth", slide(PSLIDER, 1, 0.2, PANEL), vars={"p": approx(1.0, 0.03)}),
    Step("samples off", press_element(SAMPLES, 1, PANEL), vars={"samples": 0}),
    Step("exponential from the popup", choose_item(1), vars={"kind": 3}),
    Step("amplitude typed", type_amplitude("8"), vars={"a": 8}),
    Step("undo the amplitude", undo(), vars={"a": 1, "kind": 3}),
    Step("redo the amplitude", redo(), vars={"a": 8}),
    Step("wave from the menu", menu("Function/Wave"), vars={"kind": 1}),
    Step("wave checked", menu_state("Function/Wave", checked=True), shot=False),
    Step("power not checked", menu_state("Function/Power", checked=False), shot=False),
    Step("samples on", press_element(SAMPLES, 1, PANEL), vars={"samples": 1}),
    # A right-click selects the plot: the l key then makes its x axis
    # logarithmic, and once more linear again.
    Step("a right-click selects the plot", right_click(5, 10, PLOT)),
    Step("l key on the right-clicked plot", key("l")),
    Step("l key again: linear x", key("l"), shot="a right-click selects the plot"),
    # Options act on the selected subplots: the plot is selected in the
    # select mode, then the mode goes back to manipulating.
    Step("plot selected", [menu("Figure/Select"), press(5, 10, PLOT), menu("Figure/Manipulate")],
         vars={"kind": 1}),
    Step("log x from the menu", menu("Figure/Log X")),
    Step("log x checked", menu_state("Figure/Log X", checked=True), shot=False),
    Step("log y from the menu", menu("Figure/Log Y")),
    Step("linear axes from the menu", [menu("Figure/Log X"), menu("Figure/Log Y")]),
    Step("l key: log x", key("l"), shot="log x from the menu"),
    Step("L key: log y", key("L"), shot="log y from the menu"),
    # The grid kind that g chooses is drawn by control-design grids only;
    # this plot has none, so the picture stays as it was (grid lines along
    # x and y are options of their own).
    Step("g key: no control-design grid to show", key("g"), shot="log y from the menu"),
    Step("grid lines along x from the menu", menu("Figure/Options/Grid/X Grid")),
]

zvdrive.main("curves", STEPS, size=(640, 627))
