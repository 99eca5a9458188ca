#!/usr/bin/env python3
"""A paint that takes seconds (tests/e2e/long_paint.zv: two 700 x 700
surfaces through each other everywhere) is ended by the keys held in the
window: Ctrl+Pause ends the paint within a second and the program answers
again, keeps its data and paints a small figure as before; Ctrl+Q ends the
paint and the program within a few seconds, without an error.

The bounds hold on a quiet machine. A loaded one (CI runs several displays
at once) is slower at everything, so the test first times the whole paint
run out, and the bounds grow by as much as that paint took longer than on a
quiet machine; the stop must also end the paint well before it would end."""
import os
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import zvdrive  # noqa: E402
from zvdrive import Failure, Step, key, xdotool  # noqa: E402

# From the keys going down to the paint's end, and to the program's, on a
# quiet machine.
STOP_WITHIN = 1.0
QUIT_WITHIN = 2.0
# The whole paint on a quiet machine, from the key to the program's next
# answer, about four seconds: the baseline the load is measured against (a
# machine running eight builds and test suites took 12.3 s and ended the
# paint 1.3 s after Ctrl+Pause).
QUIET_PAINT = 4.0
# A stop must end the paint within this part of the whole paint's time.
STOP_PART = 0.5
# The whole paint's own bound: it took over 20 s while four end-to-end
# tests ran beside eight builds.
WHOLE_PAINT_WITHIN = 120.0


class Baseline:
    """The whole paint's seconds, measured in this run."""
    paint = None


def load_factor():
    """How much slower than a quiet machine this run paints (1 at least)."""
    return max(1.0, Baseline.paint / QUIET_PAINT)


def paint_run_out(app):
    """Times the long paint left to end by itself: the baseline. The answer
    may come later than the driver's timeout of a question."""
    start = time.monotonic()
    zvdrive.wait_until_busy(app, "the long paint never started")
    app.sock.settimeout(WHOLE_PAINT_WITHIN)
    try:
        answer = app.reader.readline()
    finally:
        app.sock.settimeout(zvdrive.TIMEOUT)
    if not answer.startswith("ok"):
        raise Failure("the program answered %r" % answer)
    Baseline.paint = time.monotonic() - start
    print("     the whole paint took %.2f s (load factor %.2f)" % (Baseline.paint, load_factor()))


def until_painting(app):
    """Returns once the program answers nothing (the paint runs), its last
    question pending."""
    zvdrive.wait_until_busy(app, "the long paint never started")
    time.sleep(0.3)


def held(keys, until, within):
    """Holds the keys until `until` returns (the time it took, raising
    when beyond `within` times the load factor, or for a stop when it took
    as long as the paint might have run out by itself)."""
    start = time.monotonic()
    xdotool("keydown", *keys.split())
    try:
        until()
        took = time.monotonic() - start
    finally:
        xdotool("keyup", *reversed(keys.split()))
    bound = within * load_factor()
    if took > bound:
        raise Failure("%s took %.2f s to end the paint (bound %.2f s)" % (keys, took, bound))
    if took > STOP_PART * Baseline.paint:
        raise Failure("%s took %.2f s, the whole paint %.2f s" % (keys, took, Baseline.paint))
    print("     %s ended the paint after %.2f s (bound %.2f s)" % (keys, took, bound))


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
    # The whole paint first, the baseline; then a small one and the long one
    # again, stopped.
    Step("a long paint stopped", [key("b"), paint_run_out, key("s"), key("b"), until_painting,
                                  stop_paint], vars={"side": 700}, shot=False),
    Step("a small figure painted again", key("s"), vars={"side": 12}, ),
    Step("Ctrl+Q ends a long paint and the program", [key("b"), until_painting, quit_during_paint],
         shot=False),
]

zvdrive.main("long_paint", STEPS, size=(800, 640))
