#!/usr/bin/env python3
"""Responses of large state-space models (tests/e2e/large_models.zv): the
step response, the Bode magnitude and the phase of a chain of 60 and then
150 states, drawn in the figure and taken as outputs by a key. From 57
states up they failed with "Plot memory overflow ... the memory is at its
maximum", drawn and as outputs alike: the work of the responses went to a
region that the growth asked for never reached."""
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import zvdrive  # noqa: E402
from zvdrive import Failure, Step, key  # noqa: E402


def no_failure(app):
    out = app.output()
    for word in (b"overflow", b"maximum", b" handler"):
        if word in out:
            raise Failure("the program reported a failure: %r" % out[-400:])


# The rows of each response, whatever the size of the model.
ROWS = {"steps": 203, "mags": 200, "phases": 200}

STEPS = [
    Step("60 states drawn", vars={"n": 60}),
    Step("60 states as outputs", key("r"), vars=dict(ROWS, of=60), shot=False),
    Step("150 states drawn", key("m"), vars={"n": 150}),
    Step("150 states as outputs", key("r"), vars=dict(ROWS, of=150), shot=False),
    Step("nothing failed", no_failure, shot=False),
]

zvdrive.main("large_models", STEPS, size=(900, 360))
