#!/usr/bin/env python3
"""Buttons whose labels have no TAB (tests/e2e/untabbed_buttons.zv): the
push buttons and the check box are drawn as buttons captioned with their
labels and answer a click, where they were plain text that nothing
reached; a press that changes nothing leaves no undo step."""
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import zvdrive  # noqa: E402
from zvdrive import Step, press_element, undo  # noqa: E402

BUTTONS = 1
GRIDBOX = 2

STEPS = [
    Step("start: two push buttons and a check box", vars={"presses": 0, "grid": 0}),
    Step("New samples pressed", press_element(BUTTONS, 1), vars={"presses": 1}),
    Step("pressed again", press_element(BUTTONS, 1), vars={"presses": 2}),
    Step("the grid box checked", press_element(GRIDBOX), vars={"grid": 1, "presses": 2}),
    Step("Clear pressed", press_element(BUTTONS, 2), vars={"presses": 0, "grid": 1}),
    # Clear on a count of 0 changes nothing: no undo step, so that the
    # undo after it takes back the Clear before it.
    Step("Clear pressed on nothing", press_element(BUTTONS, 2), vars={"presses": 0, "grid": 1},
         shot="Clear pressed"),
    # As after the check box, Redo now enabled.
    Step("undo takes back the Clear", undo(), vars={"presses": 2, "grid": 1}),
]

zvdrive.main("untabbed_buttons", STEPS)
