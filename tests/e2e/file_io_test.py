#!/usr/bin/env python3
"""Files in a packed program (tests/e2e/file_io.zv): 1,000 lines that a key
handler writes reach the file when the handler ends, the file still open
(each fprintf was a write of the system; they wait in a buffer now); a named
pipe whose writer hands over 20,000 doubles in small pieces is read whole
(fread stopped at what one read of the system gave); a CR LF text file's
position after a line stands past the pair (a seek back to it read an empty
line)."""
import atexit
import os
import shutil
import struct
import sys
import tempfile
import threading

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import zvdrive  # noqa: E402
from zvdrive import Step, key  # noqa: E402

# The folder is made where the program runs, on the virtual display (the
# driver starts this script again there), and goes with the script.
FOLDER = os.environ.get("QEL_E2E_FILES", "")
PIPE = os.path.join(FOLDER, "pipe")
if os.environ.get("ZVDRIVE_ON_DISPLAY") == "1":
    FOLDER = tempfile.mkdtemp(prefix="qel_e2e_files_")
    atexit.register(shutil.rmtree, FOLDER, True)
    os.environ["QEL_E2E_FILES"] = FOLDER
    with open(os.path.join(FOLDER, "crlf.txt"), "wb") as f:
        f.write(b"one\r\ntwo\r\n\r\nfour\r\n")
    PIPE = os.path.join(FOLDER, "pipe")
    os.mkfifo(PIPE)
DOUBLES = struct.pack("<20000d", *[k / 2 for k in range(20000)])


def feed_pipe(app):
    """A writer that hands over the doubles in pieces of 1,000 bytes."""
    def write():
        with open(PIPE, "wb", buffering=0) as f:
            for at in range(0, len(DOUBLES), 1000):
                f.write(DOUBLES[at:at + 1000])
    threading.Thread(target=write, daemon=True).start()


def file_written(app):
    """The lines are in the file while it is still open."""
    path = os.path.join(FOLDER, "written.txt")
    expected = "".join("%d\n" % k for k in range(1, 1001))
    app.wait_for(lambda a: open(path).read() == expected, "the 1,000 lines in written.txt")


STEPS = [
    Step("start", vars={"written": 0, "doubles": 0}, shot=False),
    Step("lines written", [key("w"), file_written], vars={"written": 1000}, shot=False),
    Step("pipe read whole", [feed_pipe, key("p")], vars={"doubles": 20000, "total": 99995000},
         shot=False),
    Step("crlf lines", key("c"), vars={"crlf": "one 5 two two"}, shot=False),
]

zvdrive.main("file_io", STEPS)
