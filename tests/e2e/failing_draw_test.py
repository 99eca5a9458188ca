#!/usr/bin/env python3
"""A draw handler that fails (tests/e2e/failing_draw.zv): after a key, a
menu entry, a press or a text field breaks the middle figure, it shows
empty under its figure's name (no old title, curve or axes), the figure
after it shows empty too, the status bar shows the error with its place
and handler until a key or menu entry mends it, and a resize neither
brings back garbage axes nor writes the error again; each action that
fails writes it once; an error of many lines shows one line in the
status bar, which keeps its height; a key handler's error names its line,
and its index error the variable."""
import os
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import zvdrive  # noqa: E402
from zvdrive import Step, key, menu, press_element, resize, type_text  # noqa: E402

POINT, FIELD = 1, 2


def reports(count):
    """The error stream names the draw handler `count` times, and still
    does after a while (the window's timers redraw nothing)."""
    def check(app):
        def seen(a):
            return a.output().decode("utf-8", "replace").count("in draw handler")
        app.wait_for(lambda a: seen(a) >= count, "%d reports of the draw handler" % count)
        time.sleep(0.5)
        if seen(app) != count:
            raise zvdrive.Failure("%d reports of the draw handler, expected %d" %
                                  (seen(app), count))
    return check


def says(text):
    """The error stream holds `text`."""
    def check(app):
        app.wait_for(lambda a: text in a.output().decode("utf-8", "replace"),
                     "the error stream to say %r" % text)
    return check


BROKEN = "a resize keeps it empty and quiet"
MENDED = "a key mends it"

STEPS = [
    Step("start", vars={"n": 1}),
    Step("a key breaks the middle figure", [key("b"), reports(1)], vars={"n": 3}),
    Step(BROKEN, [resize(700, 500), reports(1)], vars={"n": 3}),
    Step(MENDED, [key("m"), reports(1)], vars={"n": 1}),
    Step("a menu entry breaks it", [menu("Steps/Break"), reports(2)], vars={"n": 3}, shot=BROKEN),
    Step("a menu entry mends it", [menu("Steps/Mend"), reports(2)], vars={"n": 1}, shot=MENDED),
    # The status bar shows the error over the press's message, then the idle
    # text again: the pictures are those of the key's.
    Step("a press breaks it", [press_element(POINT, 1), reports(3)], vars={"n": 3}, shot=BROKEN),
    Step("a key mends it again", [key("m"), reports(3)], vars={"n": 1}, shot=MENDED),
    Step("the text field breaks it",
         [press_element(FIELD), type_text("5"), key("Return"), reports(4)], vars={"n": 5}),
    # An error of 31 lines grew the status bar over the figures: the bar
    # shows its first line, marked as cut, and keeps its height.
    Step("an error of many lines shows its first line", [key("l"), reports(5)], vars={"n": 7}),
    Step("a key mends it after the long error", [key("m"), reports(5)], vars={"n": 1}, shot=MENDED),
    # It said "Undefined function or variable 'nosuchfn'" without a line.
    Step("a key handler's error names its line",
         [key("u"), says("'nosuchfn' ((inline);50)\nin keydown handler")], vars={"n": 1},
         shot=False),
    # It said "Index out of range ((inline);53)": the variable went unnamed.
    Step("a key handler's index error names its variable",
         [key("i"), says("Index out of range (5) for variable 'n' ((inline);53)\n"
                         "in keydown handler")], vars={"n": 1}, shot=False),
]

zvdrive.main("failing_draw", STEPS)
