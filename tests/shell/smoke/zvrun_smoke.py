#!/usr/bin/env python3
"""Smoke test of the packed desktop program under a virtual display: packs
the application behind zvrun, starts it, waits for its screenshot, quits
with Ctrl+Q through the X test extension and checks the exit code. Run
under xvfb-run; arguments: ZVPACK APP.zv ZVRUN WORKDIR."""
import ctypes
import os
import subprocess
import sys
import time

zvpack, app, zvrun, work = sys.argv[1:5]
os.makedirs(work, exist_ok=True)
program = os.path.join(work, "point")
screenshot = os.path.join(work, "screenshot.png")
subprocess.run([zvpack, app, zvrun, program], check=True)
if os.path.exists(screenshot):
    os.remove(screenshot)
# Settings and file types go to the work folder, never to the user's own;
# the window goes to the virtual display whatever platform the caller chose.
env = dict(os.environ, ZVRUN_SCREENSHOT=screenshot, XDG_CONFIG_HOME=os.path.join(work, "config"),
           XDG_DATA_HOME=os.path.join(work, "data"), QT_QPA_PLATFORM="xcb")
proc = subprocess.Popen([program], env=env)
deadline = time.time() + 20
while time.time() < deadline and not (os.path.exists(screenshot) and os.path.getsize(screenshot) > 0):
    if proc.poll() is not None:
        sys.exit("the program ended early with %d" % proc.returncode)
    time.sleep(0.1)
if not os.path.exists(screenshot):
    proc.kill()
    sys.exit("no screenshot")
time.sleep(0.3)

x11 = ctypes.CDLL("libX11.so.6")
xtst = ctypes.CDLL("libXtst.so.6")
x11.XOpenDisplay.restype = ctypes.c_void_p
x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
x11.XStringToKeysym.restype = ctypes.c_ulong
x11.XStringToKeysym.argtypes = [ctypes.c_char_p]
x11.XKeysymToKeycode.restype = ctypes.c_ubyte
x11.XKeysymToKeycode.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
x11.XFlush.argtypes = [ctypes.c_void_p]
xtst.XTestFakeKeyEvent.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_int, ctypes.c_ulong]
xtst.XTestFakeMotionEvent.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_int, ctypes.c_int,
                                      ctypes.c_ulong]
display = x11.XOpenDisplay(None)
if not display:
    proc.kill()
    sys.exit("no display")
ctrl = x11.XKeysymToKeycode(display, x11.XStringToKeysym(b"Control_L"))
q = x11.XKeysymToKeycode(display, x11.XStringToKeysym(b"q"))
for attempt in range(5):
    xtst.XTestFakeMotionEvent(display, -1, 100, 100, 0)  # the pointer over the window
    xtst.XTestFakeKeyEvent(display, ctrl, 1, 0)
    xtst.XTestFakeKeyEvent(display, q, 1, 0)
    xtst.XTestFakeKeyEvent(display, q, 0, 0)
    xtst.XTestFakeKeyEvent(display, ctrl, 0, 0)
    x11.XFlush(display)
    try:
        code = proc.wait(timeout=2)
        break
    except subprocess.TimeoutExpired:
        continue
else:
    proc.kill()
    sys.exit("Ctrl+Q did not close the window")
if code != 0:
    sys.exit("exit code %d" % code)
print("screenshot %s, %d bytes; exit code 0" % (screenshot, os.path.getsize(screenshot)))
