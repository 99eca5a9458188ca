#!/usr/bin/env python3
"""Data that outgrow the value store (tests/e2e/growing_data.zv): the idle
handler's outputs need the store to grow several times; each time the run is
repeated with its inputs intact, so no number is lost and idle processing
goes on to the end."""
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import zvdrive  # noqa: E402
from zvdrive import Failure, Step  # noqa: E402


def grew_without_errors(app):
    output = app.output()
    if b"ZV memory expanded" not in output:
        raise Failure("the memory never grew: the test no longer reaches the store's limit")
    if b"handler" in output:
        raise Failure("a handler failed: %r" % output[-300:])


STEPS = [
    Step("all parts kept", vars={"n": 40, "kept": 400000}),
    Step("the memory grew on the way", grew_without_errors, shot=False),
]

zvdrive.main("growing_data", STEPS)
