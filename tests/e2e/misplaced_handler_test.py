#!/usr/bin/env python3
"""A press handler written after the next figure line
(tests/e2e/misplaced_handler.zv): it belongs to that figure, which never
draws its element, so it never runs. That rule stays; what was missing is a
word: zvpack packed the file in silence and the program ran without the
handler. The pack now warns, naming the handler, its line, the figure it
belongs to, the element and the figure that draws it."""
import os
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import zvdrive  # noqa: E402
from zvdrive import Failure, Step, press_element  # noqa: E402

SPOT, MARK = 1, 2

WARNING = ('mousedown handler (line 26) of element 1 (SPOT) belongs to figure "Mark", the '
           'last figure line before it, whose draw handler draws no element 1: the handler '
           'never runs. Figure "Spot" draws it: write the handler after that figure\'s line.')


def pack_warns(app):
    packed = subprocess.run([app.tools["zvpack"], zvdrive.arguments()["--zv"],
                             app.tools["zvrun"], os.path.join(app.work, "repacked")],
                            capture_output=True, text=True)
    said = packed.stdout + packed.stderr
    if packed.returncode != 0 or WARNING not in said:
        raise Failure("zvpack (exit %d) said %r" % (packed.returncode, said[-600:]))
    # The right handlers are not warned about.
    if said.count("never runs") != 1:
        raise Failure("zvpack warned of other handlers: %r" % said[-600:])


STEPS = [
    Step("start", vars={"spots": 0, "marks": 0, "lost": 0}, shot=False),
    Step("the pack warns", pack_warns, shot=False),
    # The handler of the figure that draws the spot runs; the one written
    # after "Mark" does not.
    Step("press the spot", press_element(SPOT, subplot=0),
         vars={"spots": 1, "marks": 0, "lost": 0}, shot=False),
    Step("press the mark", press_element(MARK, subplot=1),
         vars={"spots": 1, "marks": 1, "lost": 0}, shot=False),
    Step("the spot again", press_element(SPOT, subplot=0),
         vars={"spots": 2, "marks": 1, "lost": 0}, shot=False),
]

zvdrive.main("misplaced_handler", STEPS)
