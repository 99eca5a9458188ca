#!/usr/bin/env python3
"""Refused text-field entries (tests/e2e/text_field_refused.zv): the field
beside a text element has a visible box; an entry the handler refuses, or
one that is no number, leaves the variable as it was and the field shows
its value again, without a caret; an accepted one is kept. A text that is
no whole finite number, a fifteenth character and a key that is no part of
a number are refused with a word in the status bar; a text whose typing
had a key refused is not stored, and Return on the text the field shows
stores nothing."""
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import zvdrive  # noqa: E402
from zvdrive import Step, key, press_element, type_text  # noqa: E402

FIELD = 1


def refusals(count):
    def check(app):
        app.wait_for(lambda a: a.output().count(b"a weight cannot be negative") == count,
                     "%d refusals written" % count)
    return check


def entry(text):
    return [press_element(FIELD), type_text(text), key("Return")]


STEPS = [
    Step("start: the field has a box", vars={"weight": 12}),
    # xdotool takes a text that begins with "-" for an option: the minus is a key.
    Step("typing a negative weight", [press_element(FIELD), key("minus"), type_text("4")],
         vars={"weight": 12}),
    Step("the refused weight gives way", [key("Return"), refusals(1)], vars={"weight": 12}),
    # As the refused weight, the status bar saying why.
    Step("no number gives way too", entry("1-2") + [refusals(1)], vars={"weight": 12}),
    Step("an accepted weight stays", entry("7.5") + [refusals(1)], vars={"weight": 7.5}),
    # A malformed number committed what its front reads as ("1e-" as 1);
    # it is refused, and the status bar says so.
    Step("a malformed number is refused with a word", entry("1e-"), vars={"weight": 7.5}),
    Step("too large a number is refused with a word", entry("1e400"), vars={"weight": 7.5}),
    # A fifteenth digit was dropped without a word.
    Step("a fifteenth digit is refused with a word",
         [press_element(FIELD), type_text("123456789012345")], vars={"weight": 7.5}),
    Step("escape leaves the weight", key("Escape"), vars={"weight": 7.5}),
    # Return committed the 14 digits kept, a weight 10 times too small.
    Step("a cut text is not stored, with a word",
         [press_element(FIELD), type_text("123456789012345"), key("Return")],
         vars={"weight": 7.5}),
    # The letters were dropped without a word and the shown text committed.
    Step("inf is refused key by key", entry("inf"), vars={"weight": 7.5}),
    Step("nan is refused key by key", entry("nan"), vars={"weight": 7.5}),
    Step("a weight of 14 digits is stored", entry("12345678901234"),
         vars={"weight": 12345678901234}),
    # Return on the shown "1.2346e13" stored 12346000000000.
    Step("Return on the shown weight stores nothing", [press_element(FIELD), key("Return")],
         vars={"weight": 12345678901234}),
]

zvdrive.main("text_field_refused", STEPS)
