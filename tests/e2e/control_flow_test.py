#!/usr/bin/env python3
"""An application using every control statement (try and catch on one
line, nested tries, switch on texts and cells, while with break and
continue, functions calling functions, an anonymous function) packs, and its
program restores its own image and runs: no dialog asks for another
program. What it prints and the file it writes in text mode end their lines
with LF."""
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import zvdrive  # noqa: E402
from zvdrive import Step, caption_is, wait_for  # noqa: E402


def lines_end_with_lf(app):
    """r printed on the standard output, lines.txt written by fprintf in
    text mode: both with LF line ends and no CR."""
    def written(a):
        path = os.path.join(a.work, "lines.txt")
        if not os.path.exists(path):
            return False
        with open(path, "rb") as f:
            return f.read() == b"a\nb\n"
    app.wait_for(lambda a: a.output().startswith(b"r=211113\n") and b"\r" not in a.output(),
                 "the output r=211113 and LF")
    app.wait_for(written, "lines.txt to hold a LF b LF")


STEPS = [
    Step("start", caption_is("Control flow - Zentrova Runtime"), vars={"r": 211113}),
    Step("lines end with LF", lines_end_with_lf, shot=False),
]

zvdrive.main("control_flow", STEPS)
