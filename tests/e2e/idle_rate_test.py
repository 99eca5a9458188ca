#!/usr/bin/env python3
"""Idle processing by the clock (tests/e2e/idle_rate.zv): an idle handler
that outputs _idlerate 0.5 runs twice a second, not at every 20 ms tick of
the view; asking for 0.1 makes it ten times a second, and 1/30 from a
handler that works 20 ms of it 25 times a second (the period rounded up to
the ticks); 1/50, a single tick, 50 times a second. Each count allows one run more than the period gives, and a
slow machine may run it less often."""
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import zvdrive  # noqa: E402
from zvdrive import Step, grows, key  # noqa: E402

STEPS = [
    Step("start", vars={"runs": lambda v: v and v[0] >= 1, "period": 0.5}),
    Step("two runs a second", grows("runs", 3.0, 2.4, 0.5), shot=False),
    Step("a tenth of a second asked", key("f"), vars={"period": 0.1}, shot=False),
    Step("ten runs a second", grows("runs", 2.0, 10.5, 2.0), shot=False),
    # A run of 20 ms asking for 1/30 s ran 16.7 times a second: the period
    # was counted from the run's end. From its start, the 20 ms ticks of the
    # view make it 40 ms: 25 runs a second.
    Step("a thirtieth asked by a run of 20 ms", key("w"), vars={"work": 0.02}, shot=False),
    Step("twenty-five runs a second", grows("runs", 3.0, 25.5, 18.5), shot=False),
    # A fiftieth asked, one tick of the view: the tick that ends the period
    # came a moment early or was read late, and the run waited one tick
    # more, 30 runs a second instead of 50.
    Step("a fiftieth asked", key("t"), vars={"period": 0.02, "work": 0}, shot=False),
    Step("fifty runs a second", grows("runs", 3.0, 50.5, 36), shot=False),
]

zvdrive.main("idle_rate", STEPS)
