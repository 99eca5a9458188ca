#!/usr/bin/env python3
"""The runtime's built-ins in a packed program under a virtual display:
packs runtime_builtins.zv behind zvrun and starts it; its init handler
calls c2dm, margin and tf2ss, its draw handler sets the window title with
figuretitle(sprintf('%d', currentfigure)) and writes what it read, _width
and _height among it, to a file. The test reads the file and the window
title back and quits with Ctrl+Q. A handler that fails shows a message box
instead, and the file never comes. Run under xvfb-run -a; arguments:
ZVPACK APP.zv ZVRUN WORKDIR."""
import os
import subprocess
import sys
import time

zvpack, app, zvrun, work = sys.argv[1:5]
os.makedirs(work, exist_ok=True)
program = os.path.join(work, "runtime_builtins")
out = os.path.join(work, "read.txt")
subprocess.run([zvpack, app, zvrun, program], check=True)
if os.path.exists(out):
    os.remove(out)
# Settings and file types go to the work folder, never to the user's own.
env = dict(os.environ, ZV_TEST_OUT=out, XDG_CONFIG_HOME=os.path.join(work, "config"),
           XDG_DATA_HOME=os.path.join(work, "data"))
proc = subprocess.Popen([program], env=env)


def fail(message):
    proc.kill()
    sys.exit(message)


def window_names():
    found = subprocess.run(["xdotool", "search", "--all", "--pid", str(proc.pid), "--name", "."],
                           capture_output=True, text=True).stdout.split()
    names = {}
    for window in found:
        name = subprocess.run(["xdotool", "getwindowname", window], capture_output=True,
                              text=True).stdout.strip()
        names[window] = name
    return names




def read_back():
    """The two lines the draw handler wrote last, or None."""
    if not os.path.exists(out):
        return None
    with open(out) as f:
        lines = f.read().split("\n")
    return lines[:2] if len(lines) == 3 else None


# The first drawing may come before the window has its size: wait for one
# that reports the figure area.
deadline = time.time() + 20
lines = None
while time.time() < deadline:
    if proc.poll() is not None:
        sys.exit("the program ended early with %d" % proc.returncode)
    lines = read_back()
    if lines is not None and not lines[1].startswith("size 1 1 "):
        break
    time.sleep(0.1)
else:
    fail("the draw handler wrote %r; windows: %s" % (lines, window_names()))

# c2dm of 1/(s+1) at 0.1 s: num 1 - exp(-0.1), den [1 -exp(-0.1)]; the last
# gain margin of 1/(s+1)^3 is 8; tf2ss of a second-order system has 2 states.
if lines[0] != "num 0.0952 den -0.9048 gm 8.0000 states 2":
    fail("init handler read: %r" % lines[0])
words = lines[1].split()
if len(words) != 6 or words[0] != "size" or words[3] != "input":
    fail("draw handler read: %r" % lines[1])
width, height, inWidth, inHeight = (int(w) for w in (words[1], words[2], words[4], words[5]))
# The figure area in the window's pixels (the shell's unit factor is 1),
# the same through the built-ins and the handler's inputs.
if not (100 <= width <= 2000 and 50 <= height <= 2000):
    fail("_width and _height are not the figure's pixels: %d x %d" % (width, height))
if (width, height) != (inWidth, inHeight):
    fail("built-ins %d x %d, handler inputs %d x %d" % (width, height, inWidth, inHeight))
# figuretitle(sprintf('%d', currentfigure)): instance 0's window is "0".
deadline = time.time() + 5
while "0" not in window_names().values():
    if time.time() > deadline:
        fail("window titles: %s" % window_names())
    time.sleep(0.1)
main = [w for w, name in window_names().items() if name == "0"][0]

for attempt in range(5):
    subprocess.run(["xdotool", "windowfocus", main, "key", "ctrl+q"])
    try:
        code = proc.wait(timeout=2)
        break
    except subprocess.TimeoutExpired:
        continue
else:
    fail("Ctrl+Q did not close the window")
if code != 0:
    sys.exit("exit code %d" % code)
print("%s\n%s\ntitle 0; exit code 0" % (lines[0], lines[1]))
