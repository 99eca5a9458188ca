#!/usr/bin/env python3
"""tests/e2e/log_axes.zv: logarithmic axes that state their data. Three
hundred decades in a small subplot get ticks and labels every so many
decades instead of a smear; values that are not positive on a log axis get
no marker and no stem, and the line breaks there as at NaN; a log axis over
1001 .. 1010 is labelled with linear steps."""
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import zvdrive  # noqa: E402
from zvdrive import Step  # noqa: E402

zvdrive.main("log_axes", [Step("start")], size=(640, 480))
