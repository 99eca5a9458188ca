#!/usr/bin/env python3
"""Interaction checks of packed programs under a virtual display. Each
scenario packs its application (tests/shell/smoke/apps) behind zvrun, starts
it with its window at 640 x 480 and plays a table of user steps through the
X test extension (xdotool: presses, drags, keys, typing), checking what the
application's handlers write to the standard output and error and comparing
screenshots of regions of the window (ImageMagick's import and compare).
Run under xvfb-run -a; arguments: ZVPACK ZVRUN APPS WORKDIR SCENARIO."""
import os
import re
import subprocess
import sys
import time

WIDTH, HEIGHT = 640, 480
# Regions of the window as fractions (x0, y0, x1, y1): the figure view
# between the toolbar and the status bar, and the toolbar's mode buttons.
FIGURE = (0.0, 0.12, 1.0, 0.94)
MODES = (0.17, 0.045, 0.70, 0.095)
TIMEOUT = 10  # seconds a step waits for the program's answer

SCENARIOS = {
    # Undo and redo show the figure of the level they reach at once and run
    # the watch handlers.
    "undo_redraw": ("undo_redraw.zv", "Undo check", [
        ("out", r"draw 0\.5 0\.5\n"),
        ("shot", "start"),
        ("drag", (0.5, 0.5), (0.8, 0.3)),
        ("out", r"watch (?!0\.5\n)"),
        ("shot", "dragged"),
        ("differ", "start", "dragged", FIGURE),
        ("key", "ctrl+z"),
        ("out", r"draw 0\.5 0\.5\nwatch 0\.5\n"),
        ("shot", "undone"),
        ("same", "start", "undone", FIGURE),
        ("key", "ctrl+shift+z"),
        ("out", r"draw (?!0\.5 )[0-9.]+ [0-9.]+\nwatch "),
        ("shot", "redone"),
        ("same", "dragged", "redone", FIGURE),
        ("key", "z"),  # the figure's own undo key
        ("out", r"draw 0\.5 0\.5\nwatch 0\.5\n"),
        ("shot", "undone again"),
        ("same", "start", "undone again", FIGURE),
    ]),
    # The default figure keys: the pointer mode with its toolbar button, and
    # the logarithmic axes.
    "figure_keys": ("figure_keys.zv", "Keys check", [
        ("out", r"draw 1 1\n"),
        ("shot", "start"),
        ("key", "2"),
        ("shot", "zoom mode"),
        ("differ", "start", "zoom mode", MODES),
        # A drag zooms and leaves the point where it is.
        ("drag", (0.3, 0.3), (0.7, 0.7)),
        ("shot", "zoomed"),
        ("differ", "zoom mode", "zoomed", FIGURE),
        ("quiet", r"draw (?!1 1\n)"),
        ("key", "1"),
        ("shot", "manipulate"),
        ("same", "start", "manipulate", MODES),
        ("drag", (0.5, 0.5), (0.8, 0.3)),
        ("out", r"draw (?!1 1\n)"),
        ("shot", "moved"),
        # The scale keys run the draw handler again.
        ("key", "l"),
        ("out", r"draw "),
        ("shot", "linear x"),
        ("differ", "moved", "linear x", FIGURE),
        ("key", "L"),
        ("out", r"draw "),
        ("shot", "linear y"),
        ("differ", "linear x", "linear y", FIGURE),
        ("key", "l"),
        ("out", r"draw "),
        ("key", "L"),
        ("out", r"draw "),
        ("shot", "log again"),
        ("same", "moved", "log again", FIGURE),
    ]),
    # A failing init handler reports its error once, however often the
    # window repaints, and once more when the user acts.
    "failing_init": ("failing_init.zv", "Init check", [
        ("settle", 1.5),
        ("errors", "in init handler", 1),
        ("drag", (0.5, 0.5), (0.6, 0.6)),
        ("settle", 1.0),
        ("errors", "in init handler", 2),
    ]),
    # A text field: click, type, Return hands the number to the handler;
    # Escape cancels the edit.
    "text_field": ("text_field.zv", "Field check", [
        ("shot", "start"),
        ("field",),
        ("type", "12.5"),
        ("key", "Return"),
        ("out", r"value 12\.5\n"),
        ("shot", "committed"),
        ("differ", "start", "committed", FIGURE),
        ("field",),
        ("type", "77"),
        ("shot", "editing"),
        ("differ", "committed", "editing", FIGURE),
        ("key", "Escape"),
        ("quiet", r"value 77"),
        ("shot", "cancelled"),
        ("same", "committed", "cancelled", FIGURE),
        ("field",),
        ("type", "4"),
        ("key", "KP_Enter"),
        ("out", r"value 4\n"),
    ]),
}


def fail(message):
    sys.exit("%s: %s" % (SCENARIO, message))


def xdotool(*args):
    return subprocess.run(["xdotool"] + [str(a) for a in args], check=True,
                          capture_output=True, text=True).stdout


class Program:
    def __init__(self, path, title, work):
        self.work = work
        self.out_path = os.path.join(work, "out.txt")
        self.err_path = os.path.join(work, "err.txt")
        self.seen = 0  # the standard output before this was matched already
        self.shots = {}
        # Settings and file types go to the work folder, never to the user's own.
        env = dict(os.environ, XDG_CONFIG_HOME=os.path.join(work, "config"),
                   XDG_DATA_HOME=os.path.join(work, "data"))
        env.pop("ZVRUN_SCREENSHOT", None)
        self.proc = subprocess.Popen([path], env=env, stdout=open(self.out_path, "wb"),
                                     stderr=open(self.err_path, "wb"))
        deadline = time.time() + 20
        self.window = None
        while self.window is None and time.time() < deadline:
            if self.proc.poll() is not None:
                fail("the program ended early with %d" % self.proc.returncode)
            found = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", title],
                                   capture_output=True, text=True).stdout.split()
            self.window = found[0] if found else None
            time.sleep(0.1)
        if self.window is None:
            fail("no window")
        xdotool("windowsize", "--sync", self.window, WIDTH, HEIGHT)
        time.sleep(0.5)

    def point(self, fraction):
        return int(fraction[0] * WIDTH), int(fraction[1] * HEIGHT)

    def out(self):
        with open(self.out_path, encoding="utf-8", errors="replace") as f:
            return f.read()

    def err(self):
        with open(self.err_path, encoding="utf-8", errors="replace") as f:
            return f.read()

    def wait_out(self, pattern):
        regex = re.compile(pattern)
        deadline = time.time() + TIMEOUT
        while True:
            found = regex.search(self.out(), self.seen)
            if found:
                self.seen = found.end()
                return
            if time.time() > deadline:
                fail("no output matching %r after %r" % (pattern, self.out()[:self.seen]))
            time.sleep(0.05)

    def settle(self, seconds=0.4):
        time.sleep(seconds)

    def drag(self, start, end):
        x0, y0 = self.point(start)
        x1, y1 = self.point(end)
        xdotool("mousemove", "--window", self.window, x0, y0)
        self.settle(0.1)
        xdotool("mousedown", 1)
        for k in range(1, 5):
            self.settle(0.05)
            xdotool("mousemove", "--window", self.window, x0 + (x1 - x0) * k // 4,
                    y0 + (y1 - y0) * k // 4)
        self.settle(0.1)
        xdotool("mouseup", 1)
        self.settle(0.2)

    def key(self, keys):
        # Keys go to the window under the pointer (no window manager).
        xdotool("mousemove", "--window", self.window, WIDTH // 2, HEIGHT // 2)
        xdotool("key", keys)
        self.settle(0.2)

    def type(self, text):
        xdotool("type", "--delay", 50, text)
        self.settle(0.2)

    def shot(self, name):
        self.settle()
        path = os.path.join(self.work, "%s.png" % name.replace(" ", "_"))
        subprocess.run(["import", "-window", self.window, path], check=True)
        self.shots[name] = path

    def crop(self, name, region):
        x0, y0 = self.point(region[:2])
        x1, y1 = self.point(region[2:])
        path = self.shots[name][:-4] + "_crop.png"
        subprocess.run(["convert", self.shots[name], "-crop",
                        "%dx%d+%d+%d" % (x1 - x0, y1 - y0, x0, y0), "+repage", path], check=True)
        return path

    def differing_pixels(self, a, b, region):
        result = subprocess.run(["compare", "-metric", "AE", self.crop(a, region),
                                 self.crop(b, region), "null:"], capture_output=True, text=True)
        return int(float(result.stderr.split()[0]))

    def field(self):
        """Clicks the middle of the text field: the white box that the
        column at three quarters of the width crosses in the figure."""
        self.shot("field search")
        x = WIDTH * 3 // 4
        text = subprocess.run(["convert", self.shots["field search"], "-crop",
                               "1x%d+%d+0" % (HEIGHT, x), "txt:-"],
                              capture_output=True, text=True, check=True).stdout
        rows = [int(m.group(1)) for m in re.finditer(r"^0,(\d+):.*#FFFFFF", text, re.M)]
        rows = [r for r in rows if FIGURE[1] * HEIGHT < r < FIGURE[3] * HEIGHT]
        if not rows:
            fail("no text field in the figure")
        xdotool("mousemove", "--window", self.window, x, (rows[0] + rows[-1]) // 2)
        xdotool("click", 1)
        self.settle(0.2)

    def quit(self):
        self.key("ctrl+q")
        try:
            return self.proc.wait(timeout=5)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            fail("Ctrl+Q did not close the window")


def run(step, program):
    kind = step[0]
    if kind == "out":
        program.wait_out(step[1])
    elif kind == "quiet":
        program.settle()
        if re.search(step[1], program.out()[program.seen:]):
            fail("unexpected output %r" % program.out()[program.seen:])
    elif kind == "errors":
        count = program.err().count(step[1])
        if count != step[2]:
            fail("%d reports %r instead of %d in:\n%s" % (count, step[1], step[2], program.err()))
    elif kind == "settle":
        program.settle(step[1])
    elif kind == "drag":
        program.drag(step[1], step[2])
    elif kind == "key":
        program.key(step[1])
    elif kind == "type":
        program.type(step[1])
    elif kind == "field":
        program.field()
    elif kind == "shot":
        program.shot(step[1])
    elif kind in ("same", "differ"):
        n = program.differing_pixels(step[1], step[2], step[3])
        if (n == 0) != (kind == "same"):
            fail("%s and %s: %d pixels differ" % (step[1], step[2], n))
    else:
        fail("unknown step %r" % (step,))


zvpack, zvrun, apps, work, SCENARIO = sys.argv[1:6]
app, title, steps = SCENARIOS[SCENARIO]
work = os.path.join(work, SCENARIO)
os.makedirs(work, exist_ok=True)
packed = os.path.join(work, "program")
subprocess.run([zvpack, os.path.join(apps, app), zvrun, packed], check=True)
program = Program(packed, title, work)
try:
    for number, step in enumerate(steps, 1):
        try:
            run(step, program)
        except SystemExit:
            print("step %d: %r" % (number, step), file=sys.stderr)
            raise
    code = program.quit()
finally:
    if program.proc.poll() is None:
        program.proc.kill()
if code != 0:
    fail("exit code %d" % code)
print("%s: %d steps" % (SCENARIO, len(steps)))
