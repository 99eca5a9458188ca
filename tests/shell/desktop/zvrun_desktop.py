#!/usr/bin/env python3
"""The packed desktop program as a user meets it, under a virtual display:
each check packs an application of apps/ behind zvrun, starts it with its
settings in a work folder, works it with keys and the mouse, and reads the
screen, the window captions, the standard streams and the files it wrote.
Run under xvfb-run -a; arguments: ZVPACK ZVRUN EXTENSIONS WORK CHECK...
(EXTENSIONS: the folder holding the test extension legacy.so)."""
import os
import shutil
import stat
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from xsession import Display, Program, xdotool  # noqa: E402

APPS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "apps")
POINT = os.path.normpath(os.path.join(APPS, "..", "..", "..", "..", "examples", "point.zv"))
CAPTION = " - Zentrova Runtime"


class Failure(Exception):
    pass


def expect(condition, message):
    if not condition:
        raise Failure(message)


class Checks:
    def __init__(self, zvpack, zvrun, extensions, work):
        self.zvpack = zvpack
        self.zvrun = zvrun
        self.extensions = extensions
        self.work = work
        self.display = Display()

    def folder(self, name):
        path = os.path.join(self.work, name)
        shutil.rmtree(path, ignore_errors=True)
        os.makedirs(path)
        return path

    def pack(self, app, out, shell=None, extra=()):
        """zvpack's result: (exit code, standard error)."""
        done = subprocess.run([self.zvpack, *extra, os.path.join(APPS, app), shell or self.zvrun,
                               out], capture_output=True, text=True)
        return done.returncode, done.stderr

    def start(self, app, name, settings=None, env=None, caption=None):
        """Packs `app` and starts it; the program and its main window."""
        work = self.folder(name)
        program = os.path.join(work, name)
        code, err = self.pack(app, program)
        expect(code == 0, "zvpack %s failed: %s" % (app, err))
        p = Program(program, work, settings, env)
        p.find_window(caption or CAPTION)
        return p

    def view_frame(self, picture):
        """The box of the subplot's frame (its red highlight), None without."""
        xs, ys = [], []
        for y, row in enumerate(picture.rows):
            for x, (r, g, b) in enumerate(row):
                if r > 200 and g < 60 and b < 60:
                    xs.append(x)
                    ys.append(y)
        return (min(xs), min(ys), max(xs), max(ys)) if xs else None

    @staticmethod
    def plot_area(picture):
        """The box of the white pixels (the plot area), None without any."""
        xs, ys = [], []
        for y, row in enumerate(picture.rows):
            for x, px in enumerate(row):
                if px == (255, 255, 255):
                    xs.append(x)
                    ys.append(y)
        return (min(xs), min(ys), max(xs), max(ys)) if xs else None

    def window_picture(self, p):
        x, y, w, h = p.geometry(p.window)
        return self.display.screenshot(x, y, w, h)

    def click(self, p, x, y, button=1):
        wx, wy, _, _ = p.geometry(p.window)
        self.display.move(wx + x, wy + y)
        self.display.button(True, button)
        self.display.button(False, button)

    def finish(self, p):
        code = p.quit(self.display)
        expect(code == 0, "the program did not end cleanly with Ctrl+Q (%r)" % code)

    # Item: an application using try/catch and every other control
    # statement packs and starts without asking for another program; its
    # output and text files end lines with LF.
    def ControlFlowApplicationPacksAndStarts(self):
        out = os.path.join(self.work, "control_flow_out.txt")
        if os.path.exists(out):
            os.remove(out)
        p = self.start("control_flow.zv", "control_flow", env={"ZVTEST_OUT": out})
        name = p.name(p.window)
        expect(name == "Control flow" + CAPTION, "caption %r" % name)
        opened = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "^Open$"],
                                capture_output=True, text=True).stdout.split()
        expect(not opened, "an Open dialog asks for another program")
        expect(self.plot_area(self.window_picture(p)) is not None, "no figure is drawn")
        self.finish(p)
        expect(p.stdout() == b"r=211113\n", "standard output %r" % p.stdout())
        with open(out, "rb") as f:
            written = f.read()
        expect(written == b"a\nb\n", "text-mode file %r" % written)

    # Item: a text without a font option is drawn in the figure font: the
    # same pixels as the same word in the figure font named explicitly.
    def _text_inks(self, settings):
        p = self.start("texts.zv", "texts", settings=settings)
        picture = self.window_picture(p)
        self.finish(p)
        area = self.plot_area(picture)
        expect(area is not None, "no figure is drawn")
        x0, y0, x1, y1 = area
        third = (x1 - x0) // 3
        quarter = (y1 - y0) // 4
        inks = []
        for k in range(3):
            # The middle of each third, clear of the ticks along the edges.
            part = picture.crop(x0 + 10 + k * third, y0 + quarter, x0 + (k + 1) * third - 10,
                                y1 - quarter)
            box = part.ink()
            expect(box is not None, "text %d is not drawn" % k)
            inks.append(part.crop(*box))
        return inks

    def TextWithoutAFontIsDrawnInTheFigureFont(self):
        plain, arial, _ = self._text_inks(None)
        expect(plain.height <= 16, "the word stands %d pixels high" % plain.height)
        expect(plain.rows == arial.rows,
               "the word differs from the figure font (%dx%d against %dx%d)" %
               (plain.width, plain.height, arial.width, arial.height))

    # Item: the figure font chosen in the preferences is kept in the settings
    # and used at start.
    def TheFigureFontOfTheSettingsIsUsed(self):
        plain, _, serif = self._text_inks({"FigFontName": "DejaVu Serif", "FigFontSize": -20})
        expect(plain.rows == serif.rows,
               "the word is not in the saved figure font (%dx%d against %dx%d)" %
               (plain.width, plain.height, serif.width, serif.height))

    # Item: the user's highlight choice holds over the restored image's.
    def TheHighlightSettingHoldsOverTheImage(self):
        p = self.start(POINT, "highlight", settings={"InteractiveHilight": 0})
        off = self.view_frame(self.window_picture(p))
        self.finish(p)
        expect(off is None, "the frame is highlighted although the setting is off")
        p = self.start(POINT, "highlight_on")
        on = self.view_frame(self.window_picture(p))
        self.finish(p)
        expect(on is not None, "the frame of a plot with mouse handlers is not highlighted")

    # Item: a handler's _msg shows in the status bar during a drag, and
    # "Ready" comes back after a menu's prompts.
    def StatusMessagesShowDuringADrag(self):
        p = self.start(POINT, "status")
        x, y, w, h = p.geometry(p.window)
        picture = self.window_picture(p)
        x0, y0, x1, y1 = self.view_frame(picture)
        strip = lambda pic: pic.crop(0, h - 18, w // 2, h - 2).rows
        ready = strip(picture)
        cx, cy = (x0 + x1) // 2, (y0 + y1) // 2
        self.display.move(x + cx, y + cy)
        self.display.button(True)
        for k in range(1, 6):
            self.display.move(x + cx + 4 * k, y + cy + 3 * k)
            time.sleep(0.05)
        time.sleep(0.2)
        dragging = strip(self.window_picture(p))
        self.display.button(False)
        expect(dragging != ready, "the status bar did not change during the drag")
        self.display.keys("e", hold=("Alt_L",))
        time.sleep(0.3)
        self.display.keys("Down")
        time.sleep(0.3)
        self.display.keys("Escape", "Escape")
        time.sleep(0.5)
        expect(strip(self.window_picture(p)) == ready, "Ready did not come back after the menu")
        self.finish(p)

    # Item: the zoom band is drawn while the mouse is dragged.
    def TheZoomBandShowsWhileDragging(self):
        p = self.start(POINT, "zoom")
        x, y, _, _ = p.geometry(p.window)
        x0, y0, x1, y1 = self.view_frame(self.window_picture(p))
        self.display.move(x + (x0 + x1) // 2, y + (y0 + y1) // 2)
        self.display.keys("2", hold=("Control_L",))
        time.sleep(0.3)
        ax, ay = x0 + 20, y0 + 15
        bx, by = x0 + (x1 - x0) // 3, y0 + (y1 - y0) // 2
        self.display.move(x + ax, y + ay)
        self.display.button(True)
        for k in range(1, 9):
            self.display.move(x + ax + (bx - ax) * k // 8, y + ay + (by - ay) * k // 8)
            time.sleep(0.05)
        time.sleep(0.3)
        picture = self.window_picture(p)
        self.display.button(False)
        top = picture.crop(ax + 2, ay, bx - 2, ay + 1)
        dark = top.count(lambda px: sum(px) < 300)
        expect(dark > (bx - ax) // 4, "no band along its top edge (%d dark pixels)" % dark)
        self.finish(p)

    # Item: the first window opens at a normal size for a figure; a saved
    # placement comes back.
    def TheFirstWindowHasANormalSize(self):
        p = self.start(POINT, "size")
        _, _, w, h = p.geometry(p.window)
        self.finish(p)
        expect(w >= 600 and h >= 450, "first window %dx%d" % (w, h))
        placed = {"WindowLeft": 10, "WindowRight": 610, "WindowTop": 20, "WindowBottom": 470,
                  "WindowShowCmd": 1}
        p = self.start(POINT, "placed", settings=placed)
        x, y, w, h = p.geometry(p.window)
        self.finish(p)
        expect((w, h) == (600, 450), "saved placement came back as %dx%d" % (w, h))

    # Item: extensions are looked for beside the shell being packed, calls
    # reach them, a missing one fails the packing, and the program refuses
    # an image whose extension it does not find.
    def ExtensionsAreBoundOrRefused(self):
        shell = self.folder("ext_shell")
        shutil.copy(self.zvrun, os.path.join(shell, "zvrun"))
        folder = os.path.join(shell, "ZVRuntimeExt")
        os.makedirs(folder)
        os.chmod(folder, 0o755)
        shutil.copy(os.path.join(self.extensions, "legacy.so"), folder)
        os.chmod(os.path.join(folder, "legacy.so"), 0o755)
        program = os.path.join(shell, "extension")
        code, err = self.pack("extension.zv", program, shell=os.path.join(shell, "zvrun"))
        expect(code == 0, "packing beside the shell's extensions failed: %s" % err)
        p = Program(program, shell)
        p.find_window("Extension" + CAPTION)
        self.finish(p)
        expect(p.stdout() == b"ext=1\n", "the extension's call gave %r" % p.stdout())

        bare = self.folder("ext_bare")
        shutil.copy(self.zvrun, os.path.join(bare, "zvrun"))
        code, err = self.pack("extension.zv", os.path.join(bare, "out"),
                              shell=os.path.join(bare, "zvrun"))
        expect(code != 0 and "needs the extension legacy" in err,
               "a missing extension packed (%d): %s" % (code, err))
        expect(not os.path.exists(os.path.join(bare, "out")), "a program was written")
        code, err = self.pack("extension.zv", os.path.join(bare, "out"),
                              shell=os.path.join(bare, "zvrun"), extra=("--extensions", folder))
        expect(code == 0, "--extensions did not find the extension: %s" % err)

        moved = os.path.join(bare, "extension")
        shutil.copy(program, moved)
        p = Program(moved, bare)
        deadline = time.time() + 20
        message = []
        while time.time() < deadline and not message:
            found = subprocess.run(["xdotool", "search", "--onlyvisible", "--pid",
                                    str(p.proc.pid), "--name", ""],
                                   capture_output=True, text=True).stdout.split()
            names = [(w, Program.name(w)) for w in found]
            message = [w for w, n in names if not n.endswith(CAPTION)]
            time.sleep(0.2)
        expect(message, "no message about the missing extension")
        subprocess.run(["xdotool", "windowfocus", message[0]], capture_output=True)
        time.sleep(0.3)
        self.display.keys("Return")
        p.find_window(CAPTION)
        name = p.name(p.window)
        self.finish(p)
        expect(name == "Untitled" + CAPTION, "the refused image runs: %r" % name)
        expect(b"Extension legacy not found in" in p.stderr(), "stderr %r" % p.stderr())

    # Item: titles of language blocks in the caption, following the
    # language; menus without _enable ask for no _menuFlags; the help
    # window centres the heading alone.
    def LanguageTitlesMenusAndHelp(self):
        p = self.start("languages.zv", "languages")
        expect(p.name(p.window) == "Point in English" + CAPTION, "caption %r" % p.name(p.window))
        self.display.keys("p", hold=("Alt_L",))
        time.sleep(0.4)
        self.display.keys("Escape", "Escape")
        time.sleep(0.2)
        # Edit > Language (the last entry) > Deutsch (the second).
        self.display.keys("e", hold=("Alt_L",))
        time.sleep(0.4)
        self.display.keys("Up")
        time.sleep(0.2)
        self.display.keys("Right")
        time.sleep(0.3)
        self.display.keys("Down")
        time.sleep(0.2)
        self.display.keys("Return")
        time.sleep(0.5)
        name = p.name(p.window)
        expect(name == "Punkt auf Deutsch" + CAPTION, "after the language change: %r" % name)
        self.finish(p)
        expect(b"_menuFlags" not in p.stderr(), "stderr %r" % p.stderr())

    def HelpCentresTheHeadingAlone(self):
        p = self.start("languages.zv", "help")
        self.display.keys("F1")
        found = []
        deadline = time.time() + 10
        while time.time() < deadline and not found:
            found = subprocess.run(["xdotool", "search", "--onlyvisible", "--name",
                                    "Point in English Help"], capture_output=True,
                                   text=True).stdout.split()
            time.sleep(0.2)
        expect(found, "no help window")
        time.sleep(0.5)
        x, y, w, h = Program.geometry(int(found[0]))
        picture = self.display.screenshot(x, y, w, h)
        picture.save(os.path.join(self.work, "help.ppm"))
        lines = []  # (top, bottom, left, right) of each run of rows with ink
        for row_index, row in enumerate(picture.rows):
            xs = [i for i, px in enumerate(row[:w - 20]) if sum(px) < 300]
            if xs and lines and lines[-1][1] == row_index - 1:
                top, _, left, right = lines[-1]
                lines[-1] = (top, row_index, min(left, xs[0]), max(right, xs[-1]))
            elif xs:
                lines.append((row_index, row_index, xs[0], xs[-1]))
        expect(len(lines) >= 2, "the help text has %d lines" % len(lines))
        heading, paragraph = lines[0], lines[1]
        centre = (heading[2] + heading[3]) / 2
        expect(abs(centre - (w - 20) / 2) < 40, "the heading is not centred (%r)" % (heading,))
        expect(paragraph[2] < 60, "the paragraph does not start at the left (%r)" % (paragraph,))
        self.finish(p)


def main():
    zvpack, zvrun, extensions, work = sys.argv[1:5]
    os.makedirs(work, exist_ok=True)
    checks = Checks(zvpack, zvrun, extensions, work)
    failed = 0
    for name in sys.argv[5:]:
        try:
            getattr(checks, name)()
            print("ok   %s" % name)
        except Failure as error:
            failed += 1
            print("FAIL %s: %s" % (name, error))
    sys.exit(1 if failed else 0)


if __name__ == "__main__":
    main()
