#!/usr/bin/env python3
"""Text-field editing in the packed program (tests/e2e/text_field.zv): a
click selects the field's text, typing replaces it, Return (or Enter)
hands the number to the handler and Escape cancels the edit."""
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import zvdrive  # noqa: E402
from zvdrive import Step, key, press_element, type_text  # noqa: E402

STEPS = [
    Step("start", vars={"v": 3}),
    Step("a click selects the text", press_element(5), vars={"v": 3}),
    Step("typing replaces it", type_text("12.5"), vars={"v": 3}),
    Step("return commits", key("Return"), vars={"v": 12.5}),
    Step("escape cancels", [press_element(5), type_text("77"), key("Escape")], vars={"v": 12.5},
         shot="return commits"),
    Step("enter commits", [press_element(5), key("minus"), type_text("4"), key("KP_Enter")],
         vars={"v": -4}),
]

zvdrive.main("text_field", STEPS)
