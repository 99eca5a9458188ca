#!/usr/bin/env python3
"""A paint that takes seconds (tests/e2e/long_paint.zv: two 700 x 700
surfaces through each other everywhere) is ended by the keys held in the
window: Ctrl+Pause ends the paint within a second and the program answers
again, keeps its data and paints a small figure as before; Ctrl+Q ends the
paint and the program within a few seconds, without an error."""
import os
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import zvdrive  # noqa: E402
from zvdrive import Failure, Step, key, xdotool  # noqa: E402

# From the keys going down to the paint's end, and to the program's.
STOP_WITHIN = 1.0
QUIT_WITHIN = 2.0


def until_painting(app):
    """Returns once the program answers nothing (the paint runs), its last
    question pending."""
    zvdrive.wait_until_busy(app, "the long paint never started")
    time.sleep(0.3)


def held(keys, until, within):
    """Holds the keys until `until` returns (the time it took, raising
    when beyond `within`)."""
    start = time.monotonic()
    xdotool("keydown", *keys.split())
    try:
        until()
        took = time.monotonic() - start
    finally:
        xdotool("keyup", *reversed(keys.split()))
    if took > within:
        raise Failure("%s took %.2f s to end the paint" % (keys, took))
    print("     %s ended the paint after %.2f s" % (keys, took))


def stop_paint(app):
    def answered():
        answer = app.reader.readline()
        if not answer.startswith("ok"):
            raise Failure("the program answered %r" % answer)
    held("ctrl+Pause", answered, STOP_WITHIN)


def quit_during_paint(app):
    def ended():
        try:
            app.proc.wait(timeout=zvdrive.TIMEOUT)
        except Exception:
            raise Failure("Ctrl+Q left the program running")
    held("ctrl+q", ended, QUIT_WITHIN)
    if app.proc.returncode != 0:
        raise Failure("the program ended with %d" % app.proc.returncode)


STEPS = [
    Step("start", vars={"side": 12}),
    Step("a long paint stopped", [key("b"), until_painting, stop_paint], vars={"side": 700},
         shot=False),
    Step("a small figure painted again", key("s"), vars={"side": 12}, ),
    Step("Ctrl+Q ends a long paint and the program", [key("b"), until_painting, quit_during_paint],
         shot=False),
]

zvdrive.main("long_paint", STEPS, size=(800, 640))
