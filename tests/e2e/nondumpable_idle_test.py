#!/usr/bin/env python3
"""A push button beside a running idle handler that stores a
"_nondumpable" variable (tests/e2e/nondumpable_idle.zv). Storing it drops
the older undo levels, so an idle step between the press and the release
took the level the mouseup handler reads, and the release failed with
`running` left as it was. Each press is held long enough for idle steps
to run under it; every press toggles `running`, and Undo beside the
running idle finds no history to go back to."""
import os
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import zvdrive  # noqa: E402
from zvdrive import Step, press_element, undo, wait_for  # noqa: E402

RUN = 1


def held_press(element, index=-1):
    """Presses the element and holds the button until idle steps ran."""
    def act(app):
        (px, py), _ = app.find(element, index)
        app.separate_press()
        before = app.vars().get("steps", [0])
        zvdrive.xdotool("mousemove", "--sync", px, py, "mousedown", 1)
        deadline = time.time() + zvdrive.TIMEOUT
        running = app.vars().get("running") == [1.0]
        # While running, wait until the idle stepped under the held button;
        # stopped, its steps store the trail too: give them their time.
        while running and app.vars().get("steps", [0]) == before and time.time() < deadline:
            time.sleep(0.05)
        time.sleep(0.2)
        app.release()
        app.last_press = time.monotonic()
    return act


def stepping(app):
    first = app.vars()["steps"][0]
    app.wait_for(lambda a: a.vars()["steps"][0] > first, "the steps go on")


STEPS = [
    Step("start: stopped", vars={"running": 0, "steps": 0}),
    Step("Run pressed", [press_element(RUN, 1), stepping], vars={"running": 1}),
    Step("Stop pressed while the idle steps", held_press(RUN, 1), vars={"running": 0}),
    Step("Run pressed again", [held_press(RUN, 1), stepping], vars={"running": 1},
         shot="Run pressed"),
    # The idle's stores left no older level: Undo changes nothing.
    Step("undo beside the running idle", [undo(), stepping], vars={"running": 1},
         shot="Run pressed"),
    Step("Stop pressed again", held_press(RUN, 1), vars={"running": 0},
         shot="Stop pressed while the idle steps"),
]

zvdrive.main("nondumpable_idle", STEPS)
