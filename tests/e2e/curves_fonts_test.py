#!/usr/bin/env python3
"""examples/curves.zv with the machine's own fonts (Arial resolving to
Nimbus Sans on a Debian machine with the set-up's fonts), which the other
tables leave out by pinning DejaVu: the panel must hold its rows whole.
The checks read the probe, not screenshots, which would depend on the
fonts installed."""
import os
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import zvdrive  # noqa: E402
from zvdrive import Step  # noqa: E402

# The controls' ids (the defines of curves.zv) and the subplots.
PSLIDER, SAMPLES, KIND, AMPLITUDE = 1, 2, 3, 4
PANEL, PLOT = 0, 1


def arial_is_nimbus(app):
    """The machine's fonts are those the set-up installs: Arial resolves
    to Nimbus Sans (fonts-urw-base35), not to the DejaVu the other tables
    pin, which would let a panel that does not fit pass here."""
    found = subprocess.run(["fc-match", "Arial"], capture_output=True, text=True).stdout
    if "Nimbus Sans" not in found:
        raise zvdrive.Failure("Arial resolves to %r: scripts/test installs fonts-urw-base35"
                              % found.strip())


def rows_whole(app):
    """The panel does not scroll, and every control is found by the hit
    test where it is drawn, inside the panel's frame, one row below the
    other."""
    x0, x1, y0, y1, scrolls = (int(v) for v in app.ask("frame %d" % PANEL).split())
    if scrolls:
        raise zvdrive.Failure("the panel's rows do not fit its frame (%d to %d): it scrolls"
                              % (y0, y1))
    rows = []
    for control in (PSLIDER, SAMPLES, KIND, AMPLITUDE):
        answer = app.ask("find %d %d -1" % (PANEL, control), allow_error=True)
        if answer is None:
            raise zvdrive.Failure("control %d of the panel is not shown" % control)
        _, _, _, _, top, bottom = (float(v) for v in answer.split())
        if top < y0 or bottom > y1:
            raise zvdrive.Failure("control %d (rows %d to %d) leaves the panel's frame "
                                  "(%d to %d)" % (control, top, bottom, y0, y1))
        rows.append((top, bottom))
    for (_, a1), (b0, _) in zip(rows, rows[1:]):
        if not b0 >= a1 - 1:
            raise zvdrive.Failure("rows overlap or are out of order: %r" % rows)


STEPS = [
    Step("Arial is Nimbus Sans", arial_is_nimbus, shot=False),
    Step("the panel's rows show whole", rows_whole, shot=False),
]

zvdrive.main("curves_fonts", STEPS, size=(640, 627), machine_fonts=True)
