#!/usr/bin/env python3
"""Stopping running code from the window (tests/e2e/stop_running.zv): a key
handler and a draw handler that never end are stopped by Ctrl+Pause and
Ctrl+Break held in the window within a second (the status bar says
"Running" while they run, then that the handler was halted); the window
answers again, keeps what the stopped handler had not stored (an
integration inside ode45 shows "Running" and stops alike), and a repaint
does not start the stopped draw handler again until a variable changes.

The second holds on a quiet machine. A loaded one (CI runs several
displays at once, beside builds) is slower at everything, the stop too:
just before each run that is stopped, the test times a loop of a fixed
length run by a key, and the bound grows by as much as that loop took
longer than on a quiet machine."""
import os
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import zvdrive  # noqa: E402
from zvdrive import Failure, Step, key, resize, xdotool  # noqa: E402

# From the keys going down to the program's answer, on a quiet machine: the
# second the user is promised. It answers there within a tenth of a second
# (the keyboard is read every 20 ms while code runs), and a stop that does
# not stop the handler never answers.
STOP_WITHIN = 1.0
# The key "t"'s loop of a fixed length, from the key to the count it
# stores, on a quiet machine: the baseline the load is measured against. A
# bound of 3 s flat was passed twice on a machine running eight builds and
# test suites, though the stop takes under a tenth of a second on a quiet
# one; on one core shared with three busy loops the loop took three times
# as long and the stop three to four times.
QUIET_STEADY = 0.35


class Load:
    """The steady loop's seconds, timed before the run to be stopped."""
    steady = None


def load_factor():
    """How much slower than a quiet machine the steady loop ran (1 at
    least)."""
    return max(1.0, Load.steady / QUIET_STEADY)


def time_steady(app):
    """Times the key "t"'s loop from the key to the count it stores."""
    before = app.vars()["rounds"][0]
    start = time.monotonic()
    app.key("t")
    app.wait_for(lambda a: a.vars()["rounds"][0] > before, "the steady loop to end")
    Load.steady = time.monotonic() - start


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
        bound = STOP_WITHIN * load_factor()
        if took > bound:
            raise Failure("the handler stopped %.2f s after %s, beyond %.2f s (the steady "
                          "loop took %.2f s)" % (took, keys, bound, Load.steady))
        print("     %s answered after %.2f s (the steady loop took %.2f s, load factor %.2f)" %
              (keys, took, Load.steady, load_factor()))
    return stop


STEPS = [
    Step("start", vars={"spins": 0, "looping": 0, "x": 0.5, "rounds": 0}),
    # The status bar says "Running" once a handler has run for half a second.
    Step("an endless key handler runs", [time_steady, key("s"), until_running]),
    # The figure is the start's; the status bar says the handler was halted.
    Step("an endless key handler stopped", stop_running("ctrl+Pause"), vars={"spins": 0}),
    # "Running" shows while the time goes into ode45 as well.
    Step("a long integration runs", [time_steady, key("o"), until_running]),
    # The stop lands in ode45's step (integrate's line 19) or in the
    # derivative it calls, whose place the status bar then names first.
    Step("a long integration stopped", stop_running("ctrl+Break"), vars={"spins": 0},
         alternatives=["in-the-derivative"]),
    Step("an endless draw handler stopped",
         [time_steady, key("d"), stop_running("ctrl+Break")],
         vars={"looping": 1}),
    Step("a repaint leaves it stopped", resize(700, 520), vars={"looping": 1}),
    Step("a changed variable draws again", key("r"), vars={"looping": 0, "x": 0.25}),
]

zvdrive.main("stop_running", STEPS)
