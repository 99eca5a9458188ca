#!/usr/bin/env python3
"""A failing init handler in the packed program (tests/e2e/failing_init.zv):
the error is written once however often the window repaints or is
resized, and once more after the user's next press."""
import os
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import zvdrive  # noqa: E402
from zvdrive import Step, resize  # noqa: E402


def reports(count):
    """The error stream names the init handler `count` times, and still
    does after a while."""
    def check(app):
        def seen(a):
            with open(os.path.join(a.work, "program.out")) as f:
                return f.read().count("in init handler")
        app.wait_for(lambda a: seen(a) >= count, "%d reports of the init handler" % count)
        time.sleep(1.0)  # a hundred timer ticks
        if seen(app) != count:
            raise zvdrive.Failure("%d reports of the init handler, expected %d" %
                                  (seen(app), count))
    return check


def press_in_view(app):
    view = app.geometry()["view"]
    app.press_pixel(view[0] + view[2] // 2, view[1] + view[3] // 2)


STEPS = [
    Step("start", reports(1), vars={"x": 0}),
    Step("resizing reports nothing", [resize(700, 500), reports(1)]),
    Step("a press tries again", [press_in_view, reports(2)], shot=False),
]

zvdrive.main("failing_init", STEPS)
