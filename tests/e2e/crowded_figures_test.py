#!/usr/bin/env python3
"""tests/e2e/crowded_figures.zv: figures crowded into small windows, and
extreme ranges, where every axis shows two numbers that differ. Six rows of
six figures show as 5 x 5 at 400 x 300, the error stream and the status bar
saying what was left out ("at most 25 subplots: 36 given, 11 not shown");
eight columns at 400 x 300 keep two x numbers a column (their x axis label
gives way); two rows of eight at 800 x 600 over 99.999 .. 100.001 show two
y numbers (one read "100" alone); log axes over 400 and 600 decades, a
hundred counts at 1e15 ("1e15 +20 +40"), flat lines at 1e-12 and 1e300
centred on labels that read them, and a Bode magnitude's log x axis in a
small window ("0.1 10", not a lone "1")."""
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import zvdrive  # noqa: E402
from zvdrive import Step, menu, resize  # noqa: E402

CUT = "at most 25 subplots: 36 given, 11 not shown"


def says_once(text):
    """The error stream has `text` on a line of its own, once."""
    def check(app):
        app.wait_for(lambda a: text in a.output().decode("utf-8", "replace"),
                     "'%s' on the error stream" % text)
        lines = app.output().decode("utf-8", "replace").splitlines()
        if lines.count(text) != 1:
            raise zvdrive.Failure("'%s' %d times on the error stream" % (text, lines.count(text)))
    return check


STEPS = [
    # The status bar says what was cut (the picture shows it).
    Step("six by six", says_once(CUT), vars={"layout": 1}),
    Step("eight columns", menu("Crowd/Eight columns"), vars={"layout": 2}),
    Step("two rows of eight", [menu("Crowd/Two rows of eight"), resize(800, 600)],
         vars={"layout": 3}),
    Step("extremes", menu("Crowd/Extremes"), vars={"layout": 4}),
    Step("extremes in a small window", resize(400, 300), vars={"layout": 4}),
]
zvdrive.main("crowded_figures", STEPS, size=(400, 300))
