"""The virtual display as a user meets it: the packed program started with
its settings in a work folder, its window found by name, key presses,
clicks and drags through the X test extension, and screenshots read
straight from the display (no image library). Used by the desktop checks
under xvfb-run."""
import ctypes
import ctypes.util
import os
import subprocess
import time


class XImage(ctypes.Structure):
    _fields_ = [("width", ctypes.c_int), ("height", ctypes.c_int), ("xoffset", ctypes.c_int),
                ("format", ctypes.c_int), ("data", ctypes.POINTER(ctypes.c_ubyte)),
                ("byte_order", ctypes.c_int), ("bitmap_unit", ctypes.c_int),
                ("bitmap_bit_order", ctypes.c_int), ("bitmap_pad", ctypes.c_int),
                ("depth", ctypes.c_int), ("bytes_per_line", ctypes.c_int),
                ("bits_per_pixel", ctypes.c_int), ("red_mask", ctypes.c_ulong),
                ("green_mask", ctypes.c_ulong), ("blue_mask", ctypes.c_ulong)]


class Picture:
    """Pixels of a screenshot as (r, g, b) tuples, row by row."""

    def __init__(self, width, height, rows):
        self.width = width
        self.height = height
        self.rows = rows

    def pixel(self, x, y):
        return self.rows[y][x]

    def crop(self, x0, y0, x1, y1):
        return Picture(x1 - x0, y1 - y0, [row[x0:x1] for row in self.rows[y0:y1]])

    def ink(self, threshold=100):
        """The box (x0, y0, x1, y1) of the dark pixels, None without any."""
        xs, ys = [], []
        for y, row in enumerate(self.rows):
            for x, (r, g, b) in enumerate(row):
                if r + g + b < 3 * threshold:
                    xs.append(x)
                    ys.append(y)
        if not xs:
            return None
        return (min(xs), min(ys), max(xs) + 1, max(ys) + 1)

    def count(self, predicate):
        return sum(1 for row in self.rows for p in row if predicate(p))

    def save(self, path):
        """As a binary PPM file, for looking at a failure."""
        with open(path, "wb") as f:
            f.write(b"P6 %d %d 255\n" % (self.width, self.height))
            for row in self.rows:
                f.write(bytes(v for px in row for v in px))


class Display:
    def __init__(self):
        self.x11 = ctypes.CDLL(ctypes.util.find_library("X11") or "libX11.so.6")
        self.xtst = ctypes.CDLL(ctypes.util.find_library("Xtst") or "libXtst.so.6")
        x11, xtst = self.x11, self.xtst
        x11.XOpenDisplay.restype = ctypes.c_void_p
        x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
        x11.XDefaultRootWindow.restype = ctypes.c_ulong
        x11.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
        x11.XGetImage.restype = ctypes.POINTER(XImage)
        x11.XGetImage.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int,
                                  ctypes.c_uint, ctypes.c_uint, ctypes.c_ulong, ctypes.c_int]
        x11.XFree.argtypes = [ctypes.c_void_p]
        x11.XStringToKeysym.restype = ctypes.c_ulong
        x11.XStringToKeysym.argtypes = [ctypes.c_char_p]
        x11.XKeysymToKeycode.restype = ctypes.c_ubyte
        x11.XKeysymToKeycode.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
        x11.XFlush.argtypes = [ctypes.c_void_p]
        x11.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
        xtst.XTestFakeKeyEvent.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_int,
                                           ctypes.c_ulong]
        xtst.XTestFakeMotionEvent.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_int,
                                              ctypes.c_int, ctypes.c_ulong]
        xtst.XTestFakeButtonEvent.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_int,
                                              ctypes.c_ulong]
        self.display = x11.XOpenDisplay(None)
        if not self.display:
            raise RuntimeError("no display")
        self.root = x11.XDefaultRootWindow(self.display)

    def flush(self):
        self.x11.XSync(self.display, 0)

    def move(self, x, y):
        self.xtst.XTestFakeMotionEvent(self.display, -1, int(x), int(y), 0)
        self.flush()

    def button(self, down, number=1):
        self.xtst.XTestFakeButtonEvent(self.display, number, 1 if down else 0, 0)
        self.flush()

    def keys(self, *names, hold=()):
        """Presses each key of `names` in turn with the keys of `hold` down."""
        code = lambda n: self.x11.XKeysymToKeycode(self.display, self.x11.XStringToKeysym(n.encode()))
        for h in hold:
            self.xtst.XTestFakeKeyEvent(self.display, code(h), 1, 0)
        for n in names:
            self.xtst.XTestFakeKeyEvent(self.display, code(n), 1, 0)
            self.xtst.XTestFakeKeyEvent(self.display, code(n), 0, 0)
        for h in reversed(hold):
            self.xtst.XTestFakeKeyEvent(self.display, code(h), 0, 0)
        self.flush()

    def screenshot(self, x, y, width, height):
        """The screen's pixels in the rectangle, as the user sees them."""
        image = self.x11.XGetImage(self.display, self.root, int(x), int(y), int(width),
                                   int(height), 0xFFFFFFFF, 2)  # ZPixmap
        if not image:
            raise RuntimeError("no image")
        im = image.contents
        if im.bits_per_pixel != 32:
            raise RuntimeError("unexpected pixel size %d" % im.bits_per_pixel)
        data = ctypes.string_at(im.data, im.bytes_per_line * im.height)
        rows = []
        for row in range(im.height):
            line = data[row * im.bytes_per_line: row * im.bytes_per_line + 4 * im.width]
            rows.append([(line[i + 2], line[i + 1], line[i]) for i in range(0, len(line), 4)])
        picture = Picture(im.width, im.height, rows)
        self.x11.XFree(image.contents.data)
        self.x11.XFree(image)
        return picture


def xdotool(*args):
    return subprocess.run(["xdotool"] + [str(a) for a in args], check=True,
                          capture_output=True, text=True).stdout


class Program:
    """A packed program running on the display, with its own settings."""

    def __init__(self, path, work, settings=None, env=None):
        self.work = work
        config = os.path.join(work, "config")
        os.makedirs(config, exist_ok=True)
        if settings is not None:
            folder = os.path.join(config, "Tarvale")
            os.makedirs(folder, exist_ok=True)
            name = os.path.basename(path)
            with open(os.path.join(folder, name + ".conf"), "w") as f:
                f.write("[1.0]\n" + "".join("%s=%s\n" % kv for kv in settings.items()))
        environment = dict(os.environ, XDG_CONFIG_HOME=config,
                           XDG_DATA_HOME=os.path.join(work, "data"), LC_ALL="C.UTF-8")
        environment.pop("ZVRUN_SCREENSHOT", None)
        environment.pop("ZVRUN_REPORT_AND_QUIT", None)
        environment.update(env or {})
        self.out = open(os.path.join(work, "stdout"), "wb")
        self.err = open(os.path.join(work, "stderr"), "wb")
        self.proc = subprocess.Popen([path], env=environment, stdout=self.out, stderr=self.err)
        self.window = None

    def find_window(self, name, timeout=20):
        """Waits for a visible window whose name matches; its id."""
        deadline = time.time() + timeout
        while time.time() < deadline:
            if self.proc.poll() is not None:
                raise RuntimeError("the program ended early with %d" % self.proc.returncode)
            found = subprocess.run(["xdotool", "search", "--onlyvisible", "--pid",
                                    str(self.proc.pid), "--name", name],
                                   capture_output=True, text=True).stdout.split()
            if found:
                self.window = int(found[0])
                # Without a window manager nothing gives the new window the
                # keyboard.
                subprocess.run(["xdotool", "windowfocus", str(self.window)], capture_output=True)
                time.sleep(0.5)  # the first paint
                return self.window
            time.sleep(0.1)
        raise RuntimeError("no window named %r" % name)

    @staticmethod
    def geometry(window):
        """(x, y, width, height) of a window on the screen."""
        values = {}
        for line in xdotool("getwindowgeometry", "--shell", window).splitlines():
            key, _, value = line.partition("=")
            values[key] = int(value)
        return values["X"], values["Y"], values["WIDTH"], values["HEIGHT"]

    @staticmethod
    def name(window):
        return xdotool("getwindowname", window).strip()

    def quit(self, display, timeout=5):
        """Ctrl+Q with the pointer over the window (without a window manager
        the keyboard follows the pointer); the exit code."""
        if self.window is not None:
            x, y, width, height = self.geometry(self.window)
            display.move(x + width // 2, y + height // 2)
            subprocess.run(["xdotool", "windowfocus", str(self.window)], capture_output=True)
        for _ in range(5):
            display.keys("q", hold=("Control_L",))
            try:
                code = self.proc.wait(timeout=timeout / 5)
                break
            except subprocess.TimeoutExpired:
                continue
        else:
            self.proc.kill()
            self.proc.wait()
            code = None
        self.out.close()
        self.err.close()
        return code

    def kill(self):
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()
        self.out.close()
        self.err.close()

    def stdout(self):
        with open(os.path.join(self.work, "stdout"), "rb") as f:
            return f.read()

    def stderr(self):
        with open(os.path.join(self.work, "stderr"), "rb") as f:
            return f.read()
