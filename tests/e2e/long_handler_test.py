#!/usr/bin/env python3
"""Stopping and quitting during a long handler (tests/e2e/long_handler.zv:
a key handler whose for loop runs about thirty seconds). The status bar
says "Running" while it runs; Ctrl+Break held stops it within a second (the
program answers again, keeps the values the handler had not stored, and
says that it was halted); Ctrl+Q, or the window's close (--variant close),
stops it and ends the program within a second, without an error, as they
do when it is idle; Ctrl+Q during a handler whose time goes into one long
built-in (--variant builtin) quits within a second as well, and Ctrl+Break
and Ctrl+Q stop a long control-design response (--variant control) and
the engine's own long linear algebra (--variant linalg) alike.
Three seconds are allowed under load (CI runs several displays at once),
while a stop or quit that waits for the handler takes thirty (the
built-ins, ten)."""
import os
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import zvdrive  # noqa: E402
from zvdrive import Failure, Step, key, xdotool  # noqa: E402

# From the keys going down (or the close sent) to the program's answer or
# its end: a second on a quiet machine, three allowed under load.
WITHIN = 3.0


def until_running(app):
    """Returns once the program answers nothing (the handler runs), its
    last question pending, and the busy indicator has had time to show."""
    zvdrive.wait_until_busy(app, "the handler never started")
    app.ping_pending = True
    time.sleep(0.7)


def timed(what, start, until):
    """Runs `until` and fails when it ends more than WITHIN after `start`."""
    until()
    took = time.monotonic() - start
    if took > WITHIN:
        raise Failure("%s took %.2f s" % (what, took))
    print("     %s after %.2f s" % (what, took))


def stop(app):
    """Holds Ctrl+Break until the program answers its pending question."""
    app.ping_pending = False
    start = time.monotonic()
    xdotool("keydown", "ctrl", "Break")
    try:
        def answered():
            answer = app.reader.readline()
            if not answer.startswith("ok"):
                raise Failure("the program answered %r" % answer)
        timed("Ctrl+Break stopped the handler", start, answered)
    finally:
        xdotool("keyup", "Break", "ctrl")


def ended(app, what, start):
    def end():
        try:
            app.proc.wait(timeout=zvdrive.TIMEOUT)
        except Exception:
            raise Failure("%s left the program running" % what)
    timed("%s ended the program" % what, start, end)
    if app.proc.returncode != 0:
        raise Failure("the program ended with %d" % app.proc.returncode)


def quit_by_key(app):
    """Taps Ctrl+Q, as a user does, while the handler runs."""
    start = time.monotonic()
    xdotool("key", "--clearmodifiers", "ctrl+q")
    ended(app, "Ctrl+Q", start)


def close_window(app):
    start = time.monotonic()
    app.close_window()
    ended(app, "Closing the window", start)


if zvdrive.option("--variant") == "builtin":
    STEPS = [
        Step("start", vars={"total": 0, "runs": 0}),
        # The roots of a long polynomial ran to their end, some ten seconds,
        # with the window frozen.
        Step("Ctrl+Q during a long built-in quits", [key("m"), until_running, quit_by_key],
             shot=False),
    ]
elif zvdrive.option("--variant") == "control":
    STEPS = [
        Step("start", vars={"total": 0, "runs": 0}),
        # A Bode magnitude of a long denominator at many frequencies ran to
        # its end, some ten seconds, whatever the user pressed.
        Step("a long Bode magnitude runs", [key("n"), until_running], shot=False),
        Step("Ctrl+Break stops it", stop, vars={"total": 0, "runs": 0}, shot=False),
        Step("Ctrl+Q during a long Bode magnitude quits",
             [key("n"), until_running, quit_by_key], shot=False),
    ]
elif zvdrive.option("--variant") == "linalg":
    STEPS = [
        Step("start", vars={"total": 0, "runs": 0}),
        # The singular values of a complex matrix and the recurrence of a
        # matrix logarithm ran to their end, some ten seconds each, with
        # the window frozen.
        Step("a long complex 2-norm runs", [key("k"), until_running], shot=False),
        Step("Ctrl+Break stops it", stop, vars={"total": 0, "runs": 0}, shot=False),
        Step("a long matrix logarithm runs", [key("j"), until_running], shot=False),
        Step("Ctrl+Break stops it as well", stop, vars={"total": 0, "runs": 0}, shot=False),
        Step("Ctrl+Q during a long complex 2-norm quits",
             [key("k"), until_running, quit_by_key], shot=False),
    ]
elif zvdrive.option("--variant") == "close":
    STEPS = [
        Step("start", vars={"total": 0, "runs": 0}),
        Step("the window closed during a long handler", [key("l"), until_running, close_window],
             shot=False),
    ]
else:
    STEPS = [
        Step("start", vars={"total": 0, "runs": 0}),
        # The status bar says "Running" once the handler has run for half a
        # second.
        Step("a long handler runs", [key("l"), until_running]),
        # The figure is the start's; the status bar says the handler was
        # halted; nothing was stored.
        Step("Ctrl+Break stops it", stop, vars={"total": 0, "runs": 0}),
        Step("Ctrl+Q during a long handler quits", [key("l"), until_running, quit_by_key],
             shot=False),
    ]

zvdrive.main("long_handler", STEPS)
