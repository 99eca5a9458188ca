#!/usr/bin/env python3
"""Stopping running code from the window (tests/e2e/stop_running.zv): a key
handler and a draw handler that never end are stopped by Ctrl+Pause and
Ctrl+Break held in the window within a second (three allowed under load;
the status bar says "Running" while they run, then that the handler was
halted); the window answers again, keeps what the stopped handler had not
stored (an integration inside ode45 shows "Running" and stops alike), and a
repaint does not start the stopped draw handler again until a variable
changes."""
import os
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import zvdrive  # noqa: E402
from zvdrive import Failure, Step, key, resize, xdotool  # noqa: E402

# From the keys going down to the program's answer. A quiet machine answers
# within a few tenths of a second (the keys are polled ten times a second);
# the bound allows a loaded one (CI runs several displays at once) three
# times the second the user is promised, while a stop that does not stop
# the handler never answers.
STOP_WITHIN = 3.0


def until_running(app):
    """Returns once the program answers nothing (a handler runs), its last
    question pending, and the busy indicator has had time to show."""
    zvdrive.wait_until_busy(app, "the handler never started")
    app.ping_pending = True
    time.sleep(0.5)


def stop_running(keys):
    """Holds the keys while the handler runs until the program answers, and
    times that."""
    def stop(app):
        if not getattr(app, "ping_pending", False):
            until_running(app)
        app.ping_pending = False
        start = time.monotonic()
        xdotool("keydown", *keys.split())
        try:
            answer = app.reader.readline()
            took = time.monotonic() - start
        finally:
            xdotool("keyup", *reversed(keys.split()))
        if not answer.startswith("ok"):
            raise Failure("the program answered %r" % answer)
        if took > STOP_WITHIN:
            raise Failure("the handler stopped %.2f s after %s" % (took, keys))
        print("     %s answered after %.2f s" % (keys, took))
    return stop


STEPS = [
    Step("start", vars={"spins": 0, "looping": 0, "x": 0.5}),
    # The status bar says "Running" once a handler has run for half a second.
    Step("an endless key handler runs", [key("s"), until_running]),
    # The figure is the start's; the status bar says the handler was halted.
    Step("an endless key handler stopped", stop_running("ctrl+Pause"), vars={"spins": 0}),
    # "Running" shows while the time goes into ode45 as well.
    Step("a long integration runs", [key("o"), until_running]),
    Step("a long integration stopped", stop_running("ctrl+Break"), vars={"spins": 0}),
    Step("an endless draw handler stopped", [key("d"), stop_running("ctrl+Break")],
         vars={"looping": 1}),
    Step("a repaint leaves it stopped", resize(700, 520), vars={"looping": 1}),
    Step("a changed variable draws again", key("r"), vars={"looping": 0, "x": 0.25}),
]

zvdrive.main("stop_running", STEPS)
