#!/usr/bin/env python3
"""examples/curves.zv in ever smaller windows: the control panel shrinks
whole. At 640 x 400 a row was cut through the middle by the panel's frame,
at 400 x 300 none showed although one would fit, at 300 x 250 a row was
drawn over the panel's title and at 220 x 200 the rows ran upward above
the panel, last first. Each row now shows whole or not at all, in order,
inside the panel's frame; the panel keeps at least one row at every size,
and the wheel scrolls it by whole rows."""
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import zvdrive  # noqa: E402
from zvdrive import Step  # noqa: E402

# The controls' ids (the defines of curves.zv), in the panel's row order.
PSLIDER, SAMPLES, KIND, AMPLITUDE = 1, 2, 3, 4
CONTROLS = (PSLIDER, SAMPLES, KIND, AMPLITUDE)
PANEL = 0


def panel_rows(app):
    """The panel's frame and the rows of the controls the hit test finds
    (top, bottom), None for a control not shown."""
    x0, x1, y0, y1, _ = (int(v) for v in app.ask("frame %d" % PANEL).split())
    rows = []
    for control in CONTROLS:
        answer = app.ask("find %d %d -1" % (PANEL, control), allow_error=True)
        if answer is None:
            rows.append(None)
        else:
            _, _, _, _, top, bottom = (float(v) for v in answer.split())
            rows.append((top, bottom))
    return (x0, x1, y0, y1), rows


def shows(width, height, first, count):
    """The window resized; the panel shows `count` rows from `first` (0 is
    the slider's), each inside the frame, one below the other."""
    def act(app):
        app.resize(width, height)

        def settled(app):
            (_, _, y0, y1), rows = panel_rows(app)
            shown = [i for i, r in enumerate(rows) if r is not None]
            return shown == list(range(first, first + count))
        try:
            app.wait_for(settled, "rows %d to %d shown" % (first, first + count - 1))
        except zvdrive.Failure:
            (_, _, y0, y1), rows = panel_rows(app)
            raise zvdrive.Failure("at %d x %d the panel (%d to %d) shows %r"
                                  % (width, height, y0, y1, rows))
        (_, _, y0, y1), rows = panel_rows(app)
        shown = [r for r in rows if r is not None]
        for top, bottom in shown:
            if top < y0 or bottom > y1:
                raise zvdrive.Failure("a row (%d to %d) leaves the panel's frame (%d to %d)"
                                      % (top, bottom, y0, y1))
        for (_, a1), (b0, _) in zip(shown, shown[1:]):
            if not b0 > a1:
                raise zvdrive.Failure("rows overlap or are out of order: %r" % shown)
    return act


def wheel_down(notches):
    """The wheel turned over the panel: it scrolls by whole rows."""
    def act(app):
        (x0, x1, y0, y1), _ = panel_rows(app)
        app.separate_press()
        for _ in range(notches):
            app.click_at((x0 + x1) // 2, (y0 + y1) // 2, button=5)
        app.park()
    return act


STEPS = [
    # A short panel sets its title smaller: all four rows fit at 640 x 400.
    Step("640 x 400: four rows whole", shows(640, 400, 0, 4)),
    Step("500 x 350: three rows", shows(500, 350, 0, 3)),
    Step("400 x 300: three rows", shows(400, 300, 0, 3)),
    Step("300 x 250: three rows below the title", shows(300, 250, 0, 3)),
    Step("220 x 200: three rows below the title", shows(220, 200, 0, 3)),
    Step("the wheel brings the fourth row in whole", [wheel_down(3), shows(220, 200, 1, 3)]),
]

zvdrive.main("curves_panel", STEPS, size=(640, 627))
