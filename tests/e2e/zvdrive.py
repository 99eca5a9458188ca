"""End-to-end driver of packed ZV applications.

A test of an application is a table of user steps. The driver packs the
application behind zvrun, starts the packed program on a virtual display
and acts on it as a user does, through the X test extension: presses and
drags at data points or on elements, keys, menu paths, undo and redo,
resizing. After each step it checks what the user sees (a screenshot of the
window against a golden image, with a per-pixel tolerance and a small
allowed count of differing pixels) and what the application holds (its
variables). Positions and variables come from the program's probe
(ZVRUN_PROBE, shell/test_probe.h); it only answers, the driver does all.

A test file:

    import zvdrive
    from zvdrive import Step, drag, key, menu, undo, approx

    STEPS = [
        Step("start", vars={"x": 0.5}),
        Step("drag", drag((0.5, 0.5), (0.8, 0.3)), vars={"x": approx(0.8, 0.02)}),
        Step("undo", undo(), vars={"x": 0.5}, shot="start"),
    ]
    zvdrive.main("point", STEPS)

and one line in tests/e2e/CMakeLists.txt:
    qel_add_e2e_test(point examples/point.zv point_test.py)
(the application relative to the source tree, the script to tests/e2e).

Step(label, action=None, vars=None, shot=True, xfail=None, tolerance=None,
     window=None, alternatives=()):
    action   a function of the App, usually one of the actions below, or a
             list of them run in turn
    vars     {name: expected}: waited for; expected is a number, a list of
             numbers (the value's elements in row order), a text, approx(),
             or a function of the parsed value that returns True
    shot     True: compare with golden NN-label.png; a text: compare with
             the golden of the earlier step of that label (undo, redo);
             False: no screenshot
    xfail    the fault (with the helper that mends it) for a step that is
             known to fail; the step must then fail, and passing is
             reported as a failure so that the mark is taken away
    tolerance  (per-channel difference, allowed differing pixels)
    window   the title of another top-level window of the program (help,
             about) whose picture is compared instead of the main window's
    alternatives  names of other goldens the shot may match instead
             (NN-label-NAME.png, kept by hand): states that timing chooses
             between, each right, such as where a stop lands

Actions (each returns a function of the App; the App has the same methods
for use inside custom actions):
    press(x, y, subplot=0, shift=False)     press and release at a data point
    press_element(id, index=-1, subplot=0)  ... on an element (hit test)
    drag((x0, y0), (x1, y1), subplot=0)     press, move in steps, release
    drag_element(id, index, (x1, y1), subplot=0)  from an element to a point
    drag_and_hold((x0, y0), (x1, y1), subplot=0)  press and move, the button
                                            kept down (what shows during a
                                            drag); release() lets it go
    slide(id, index, fraction, subplot=0)   press on a slider's track at
                                            fraction 0..1 of its length
    key(keys)                               xdotool key names: "r", "ctrl+z"
    type_text(text)
    close_window()                          the window manager's close request
    menu("Title/Item/...")                  clicks through the menu path
    menu_state("Title/Item", enabled=None, checked=None)  opens the menus,
                                            checks the entry, closes them
    undo(), redo()                          Ctrl+Z and Ctrl+Shift+Z
    resize(width, height)                   the window's size
    wait_for(predicate, what)               until predicate(app) holds
    grows(name, seconds, at_most, at_least)  reads the number `name` twice,
                                            `seconds` apart: it must grow
                                            by at most `at_most` and at
                                            least `at_least` per second
    caption_is(text)                        until the window's caption is text

Golden files live in tests/e2e/golden/NAME/: one PNG per step with a
screenshot and displaylist.txt, the display lists that `qel --zv` prints
for the application (so a rendering change and a display-list change are
told apart). QEL_UPDATE_GOLDEN=1 rewrites them, except those of steps
marked xfail (their goldens show the mended behaviour); QEL_UPDATE_GOLDEN=xfail
rewrites those too, once the fault is mended. Look at each before committing
it.

zvdrive.main(name, steps, settings={"Key": value}) starts the program with
those values in its settings (group "1.0"), as the user's choices of an
earlier run. The frame's size before the driver resized it, the one the
program chose for its first window, is App.first_frame.

The script runs itself under `xvfb-run -a`. Without xvfb-run, xdotool or
xwd it is skipped (exit code 77), except under CI (CI set), where it fails.
Settings, file types and fonts are private to the run: the program sees
only the DejaVu fonts of fonts-dejavu-core, the Fusion style and 96 dpi;
main(..., machine_fonts=True) gives it the machine's own fonts instead (a
Debian machine with the set-up's fonts resolves Arial, the default figure
font, to Nimbus Sans, wider and taller than DejaVu Sans).
"""

import os
import re
import select
import shutil
import socket
import struct
import subprocess
import sys
import time
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
SKIP = 77
# The window's size at the start of every test, so that screenshots do not
# depend on the program's own choice.
START_SIZE = (640, 480)
# How long a condition may take to hold; a loaded 2-core CI machine is slow.
TIMEOUT = float(os.environ.get("ZVDRIVE_TIMEOUT", "20"))
# Two presses closer than the toolkit's double-click interval (0.4 s) make a
# double click; separate clicks and drags wait out this gap.
PRESS_GAP = 0.6
XFAIL_TIMEOUT = 2.0
# Per-channel difference below which pixels count as equal, and how many
# differing pixels are allowed: a marker that moved changes more.
DEFAULT_TOLERANCE = (32, 12)
# The fonts the program may use (those of fonts-dejavu-core).
FONT_FOLDER = "/usr/share/fonts/truetype/dejavu"
FONT_FILES = ["DejaVuSans.ttf", "DejaVuSans-Bold.ttf", "DejaVuSerif.ttf",
              "DejaVuSerif-Bold.ttf", "DejaVuSansMono.ttf", "DejaVuSansMono-Bold.ttf"]


class Failure(Exception):
    pass


# ---- images -----------------------------------------------------------

class Image:
    """An RGB picture: width, height and 3 bytes per pixel, row by row."""

    def __init__(self, width, height, rgb):
        self.width, self.height, self.rgb = width, height, bytes(rgb)

    def row(self, y):
        n = self.width * 3
        return self.rgb[y * n:(y + 1) * n]


def read_xwd(data):
    """The picture of an xwd dump of a 24- or 32-bit TrueColor window."""
    fields = struct.unpack(">25I", data[:100])
    header_size, _, pixmap_format, depth, width, height = fields[:6]
    byte_order, bits_per_pixel, bytes_per_line = fields[7], fields[11], fields[12]
    red_mask, ncolors = fields[14], fields[19]
    if pixmap_format != 2 or bits_per_pixel != 32 or depth < 24 or red_mask != 0xFF0000:
        raise Failure("unexpected xwd format (depth %d, %d bits)" % (depth, bits_per_pixel))
    start = header_size + 12 * ncolors
    pixels = data[start:start + bytes_per_line * height]
    rgb = bytearray(width * height * 3)
    # Least significant byte first: blue, green, red, pad.
    r, g, b = (2, 1, 0) if byte_order == 0 else (1, 2, 3)
    rows = []
    for y in range(height):
        rows.append(pixels[y * bytes_per_line:y * bytes_per_line + width * 4])
    packed = b"".join(rows)
    rgb[0::3] = packed[r::4]
    rgb[1::3] = packed[g::4]
    rgb[2::3] = packed[b::4]
    return Image(width, height, rgb)


def write_png(path, image):
    def chunk(kind, body):
        return (struct.pack(">I", len(body)) + kind + body +
                struct.pack(">I", zlib.crc32(kind + body) & 0xFFFFFFFF))
    raw = b"".join(b"\x00" + image.row(y) for y in range(image.height))
    data = (b"\x89PNG\r\n\x1a\n" +
            chunk(b"IHDR", struct.pack(">IIBBBBB", image.width, image.height, 8, 2, 0, 0, 0)) +
            chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))
    with open(path, "wb") as f:
        f.write(data)


def read_png(path):
    """An 8-bit RGB or RGBA PNG without interlace, as written above or by
    any other tool."""
    with open(path, "rb") as f:
        data = f.read()
    if data[:8] != b"\x89PNG\r\n\x1a\n":
        raise Failure("%s is no PNG file" % path)
    pos, idat, header = 8, [], None
    while pos < len(data):
        length, kind = struct.unpack(">I4s", data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + length]
        if kind == b"IHDR":
            header = struct.unpack(">IIBBBBB", body)
        elif kind == b"IDAT":
            idat.append(body)
        pos += 12 + length
    width, height, bits, colour, _, _, interlace = header
    if bits != 8 or colour not in (2, 6) or interlace != 0:
        raise Failure("%s: only 8-bit RGB or RGBA PNG files are read" % path)
    bpp = 3 if colour == 2 else 4
    raw = zlib.decompress(b"".join(idat))
    stride = width * bpp
    rows, previous = [], bytearray(stride)
    for y in range(height):
        kind = raw[y * (stride + 1)]
        line = bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        if kind == 1:
            for i in range(bpp, stride):
                line[i] = (line[i] + line[i - bpp]) & 255
        elif kind == 2:
            line = bytearray((a + b) & 255 for a, b in zip(line, previous))
        elif kind == 3:
            for i in range(stride):
                left = line[i - bpp] if i >= bpp else 0
                line[i] = (line[i] + (left + previous[i]) // 2) & 255
        elif kind == 4:
            for i in range(stride):
                a = line[i - bpp] if i >= bpp else 0
                b = previous[i]
                c = previous[i - bpp] if i >= bpp else 0
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                line[i] = (line[i] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 255
        rows.append(bytes(line))
        previous = line
    packed = b"".join(rows)
    if bpp == 4:
        rgb = bytearray(width * height * 3)
        rgb[0::3], rgb[1::3], rgb[2::3] = packed[0::4], packed[1::4], packed[2::4]
        packed = bytes(rgb)
    return Image(width, height, packed)


def count_differences(a, b, tolerance):
    """Pixels whose colour differs by more than `tolerance` in a channel;
    None when the sizes differ."""
    if (a.width, a.height) != (b.width, b.height):
        return None
    if a.rgb == b.rgb:
        return 0
    count = 0
    for y in range(a.height):
        ra, rb = a.row(y), b.row(y)
        if ra == rb:
            continue
        for i in range(0, len(ra), 3):
            if (abs(ra[i] - rb[i]) > tolerance or abs(ra[i + 1] - rb[i + 1]) > tolerance or
                    abs(ra[i + 2] - rb[i + 2]) > tolerance):
                count += 1
    return count


def difference_image(a, b, tolerance):
    """The expected picture faded, with the differing pixels in red."""
    out = bytearray(len(b.rgb))
    for i in range(0, len(b.rgb), 3):
        differs = any(abs(a.rgb[i + k] - b.rgb[i + k]) > tolerance for k in range(3))
        if differs:
            out[i:i + 3] = b"\xff\x00\x00"
        else:
            v = 192 + sum(b.rgb[i:i + 3]) // 12
            out[i:i + 3] = bytes((v, v, v))
    return Image(b.width, b.height, out)


# ---- values -----------------------------------------------------------

NUMBER = r"[-+]?(?:\d+\.?\d*|\.\d+)(?:[eE][-+]?\d+)?|[-+]?Inf|NaN"


def parse_value(text):
    """A dumped value: a list of floats for numeric and logical arrays
    (elements in row order), a str for a char row, else the text."""
    t = text.strip()
    if t.startswith("'") and t.endswith("'") and len(t) >= 2:
        return t[1:-1].replace("''", "'")
    inner = t
    for wrapper in ("logical(", "int32(", "double("):
        if inner.startswith(wrapper) and inner.endswith(")"):
            inner = inner[len(wrapper):-1]
    if inner in ("true", "false"):
        return [1.0 if inner == "true" else 0.0]
    if inner.startswith("[") and inner.endswith("]"):
        inner = inner[1:-1]
    parts = [p for p in re.split(r"[,;\s]+", inner) if p]
    if parts and all(re.fullmatch(NUMBER, p) for p in parts):
        return [float(p.replace("Inf", "inf").replace("NaN", "nan")) for p in parts]
    if not parts:
        return []
    return t


class approx:
    """A number (or list of numbers) within an absolute tolerance."""

    def __init__(self, value, tolerance):
        self.value, self.tolerance = value, tolerance

    def __call__(self, got):
        want = self.value if isinstance(self.value, list) else [self.value]
        return (isinstance(got, list) and len(got) == len(want) and
                all(abs(g - w) <= self.tolerance for g, w in zip(got, want)))

    def __repr__(self):
        return "approx(%r, %r)" % (self.value, self.tolerance)


def matches(expected, got):
    if callable(expected):
        return bool(expected(got))
    if isinstance(expected, (int, float)) and not isinstance(expected, bool):
        expected = [expected]
    if isinstance(expected, bool):
        expected = [1.0 if expected else 0.0]
    if isinstance(expected, (list, tuple)):
        return (isinstance(got, list) and len(got) == len(expected) and
                all(abs(g - w) <= 1e-9 * max(1.0, abs(w)) for g, w in zip(got, expected)))
    return expected == got


# ---- the program -------------------------------------------------------

def xdotool(*args):
    subprocess.run(["xdotool"] + [str(a) for a in args], check=True)


def send_close_request(window):
    """Sends the window the client message of a window manager's close
    (WM_PROTOCOLS, WM_DELETE_WINDOW) through the X library."""
    import ctypes
    xlib = ctypes.CDLL("libX11.so.6")
    xlib.XOpenDisplay.restype = ctypes.c_void_p
    xlib.XOpenDisplay.argtypes = [ctypes.c_char_p]
    xlib.XInternAtom.restype = ctypes.c_ulong
    xlib.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
    xlib.XFlush.argtypes = [ctypes.c_void_p]
    xlib.XCloseDisplay.argtypes = [ctypes.c_void_p]

    class ClientMessage(ctypes.Structure):
        _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong),
                    ("send_event", ctypes.c_int), ("display", ctypes.c_void_p),
                    ("window", ctypes.c_ulong), ("message_type", ctypes.c_ulong),
                    ("format", ctypes.c_int), ("data", ctypes.c_long * 5)]

    class Event(ctypes.Union):
        _fields_ = [("client", ClientMessage), ("pad", ctypes.c_long * 24)]

    xlib.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long,
                                ctypes.POINTER(Event)]
    display = xlib.XOpenDisplay(None)
    if not display:
        raise Failure("no X display to send the close to")
    try:
        event = Event()
        event.client.type = 33  # ClientMessage
        event.client.window = window
        event.client.message_type = xlib.XInternAtom(display, b"WM_PROTOCOLS", 0)
        event.client.format = 32
        event.client.data[0] = xlib.XInternAtom(display, b"WM_DELETE_WINDOW", 0)
        if not xlib.XSendEvent(display, window, 0, 0, ctypes.byref(event)):
            raise Failure("the close request was not sent")
        xlib.XFlush(display)
    finally:
        xlib.XCloseDisplay(display)


def write_font_config(work):
    fonts = os.path.join(work, "fonts")
    os.makedirs(fonts, exist_ok=True)
    for name in FONT_FILES:
        source = os.path.join(FONT_FOLDER, name)
        target = os.path.join(fonts, name)
        if not os.path.exists(source):
            raise Failure("font %s is missing (scripts/setup.sh installs fonts-dejavu-core)" % source)
        if not os.path.exists(target):
            os.symlink(source, target)
    aliases = [("DejaVu Sans", ["sans-serif", "Sans", "Sans Serif", "Arial", "Helvetica",
                                "MS Shell Dlg", "MS Shell Dlg 2", "Symbol"]),
               ("DejaVu Serif", ["serif", "Times", "Times New Roman"]),
               ("DejaVu Sans Mono", ["monospace", "Courier", "Courier New", "Monospace"])]
    body = ["<?xml version=\"1.0\"?>", "<!DOCTYPE fontconfig SYSTEM \"fonts.dtd\">", "<fontconfig>",
            "  <dir>%s</dir>" % fonts, "  <cachedir>%s</cachedir>" % os.path.join(work, "fontcache")]
    for family, names in aliases:
        for name in names:
            body.append("  <alias binding=\"same\"><family>%s</family><prefer><family>%s</family>"
                        "</prefer></alias>" % (name, family))
    body.append("  <match target=\"pattern\"><edit name=\"family\" mode=\"append_last\">"
                "<string>DejaVu Sans</string></edit></match>")
    body.append("</fontconfig>")
    path = os.path.join(work, "fonts.conf")
    with open(path, "w") as f:
        f.write("\n".join(body) + "\n")
    return path


def program_environment(work, probe_fd=None, machine_fonts=False):
    """The program's environment: private settings, fonts and style; the
    probe on descriptor `probe_fd` (none without). With `machine_fonts` the
    program sees the fonts the machine's own font configuration gives."""
    env = {k: v for k, v in os.environ.items() if not k.startswith(("QT_", "QML_", "XDG_"))}
    env.update({
        "QT_QPA_PLATFORM": "xcb",
        "QT_STYLE_OVERRIDE": "Fusion",
        "QT_FONT_DPI": "96",
        "QT_ENABLE_HIGHDPI_SCALING": "0",
        "QT_SCALE_FACTOR": "1",
        "QT_ACCESSIBILITY": "0",
        "XDG_CONFIG_HOME": os.path.join(work, "config"),
        "XDG_DATA_HOME": os.path.join(work, "data"),
        "XDG_CACHE_HOME": os.path.join(work, "cache"),
        "XDG_RUNTIME_DIR": os.path.join(work, "runtime"),
        "LANG": "C.UTF-8",
        "LC_ALL": "C.UTF-8",
    })
    if not machine_fonts:
        env["FONTCONFIG_FILE"] = write_font_config(work)
    if probe_fd is not None:
        env["ZVRUN_PROBE"] = str(probe_fd)
    os.makedirs(env["XDG_RUNTIME_DIR"], mode=0o700, exist_ok=True)
    return env


def install_extension(beside, library):
    """ZVRuntimeExt beside a program, holding the library; neither may be
    writable by others (the loader refuses such files)."""
    folder = os.path.join(beside, "ZVRuntimeExt")
    os.makedirs(folder, mode=0o755, exist_ok=True)
    os.chmod(folder, 0o755)
    target = os.path.join(folder, os.path.basename(library))
    shutil.copy(library, target)
    os.chmod(target, 0o755)


def write_settings(work, program_name, settings):
    """The program's settings file (QSettings under XDG_CONFIG_HOME)."""
    folder = os.path.join(work, "config", "Tarvale")
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, program_name + ".conf"), "w") as f:
        f.write("[1.0]\n" + "".join("%s=%s\n" % kv for kv in settings.items()))


class App:
    """The packed program of one application, running on the display."""

    def __init__(self, tools, zv, work, program_name, size=START_SIZE, settings=None,
                 machine_fonts=False):
        self.tools, self.work = tools, work
        self.last_press = 0.0
        self.program = os.path.join(work, program_name)
        subprocess.run([tools["zvpack"], zv, tools["zvrun"], self.program], check=True,
                       stdout=subprocess.DEVNULL)
        if settings:
            write_settings(work, program_name, settings)
        output = os.path.join(work, "program.out")
        for attempt in range(DISPLAY_ATTEMPTS):
            ours, theirs = socket.socketpair()
            self.sock = ours
            self.sock.settimeout(TIMEOUT)
            self.reader = ours.makefile("r", encoding="utf-8", newline="\n")
            self.stdout = open(output, "w")
            self.proc = subprocess.Popen([self.program], cwd=work,
                                         env=program_environment(work, theirs.fileno(),
                                                                 machine_fonts),
                                         pass_fds=(theirs.fileno(),), stdin=subprocess.DEVNULL,
                                         stdout=self.stdout, stderr=subprocess.STDOUT)
            theirs.close()
            try:
                self.ask("ping")
                break
            except Failure:
                try:
                    self.proc.wait(timeout=2)  # a closed probe: the program is ending
                except subprocess.TimeoutExpired:
                    pass
                if (self.proc.poll() is None or attempt + 1 == DISPLAY_ATTEMPTS
                        or not display_refused(output)):
                    raise
                self.stdout.close()
                print("the display refused the program's connection; starting it again")
                ours.close()
                time.sleep(0.5 + attempt)
        self.window = int(self.ask("geometry").split()[0])
        self.first_frame = self.geometry()["frame"]
        self.screen = tuple(int(v) for v in
                            subprocess.run(["xdotool", "getdisplaygeometry"], check=True,
                                           capture_output=True, text=True).stdout.split())
        xdotool("windowmove", "--sync", self.window, 0, 0)
        self.resize(*size)
        self.park()
        xdotool("windowfocus", "--sync", self.window)

    # -- the probe

    def ask(self, request, allow_error=False):
        """One request to the probe; waits while it is busy (a handler
        runs or a dialog is up)."""
        deadline = time.time() + TIMEOUT
        while True:
            if self.proc.poll() is not None:
                raise Failure("the program ended with %d" % self.proc.returncode)
            self.sock.sendall((request + "\n").encode())
            lines = []
            while True:
                try:
                    line = self.reader.readline()
                except (socket.timeout, TimeoutError):
                    raise Failure("the program does not answer (%s): a handler that never "
                                  "ends, or a dialog before the first window?" % request)
                if not line:
                    raise Failure("the program closed its probe")
                line = line.rstrip("\n")
                if line.startswith("ok") or line.startswith("error"):
                    break
                lines.append(line)
            if line.startswith("ok"):
                self.last_lines = lines
                return line[3:]
            if line.startswith("error busy") and time.time() < deadline:
                time.sleep(0.05)
                continue
            if allow_error:
                return None
            raise Failure("probe: %s -> %s" % (request, line))

    def geometry(self):
        v = [int(x) for x in self.ask("geometry").split()]
        return {"window": v[0], "frame": tuple(v[1:5]), "view": tuple(v[5:9])}

    def where(self, x, y, subplot=0, z=None):
        request = "point %d %r %r" % (subplot, float(x), float(y))
        if z is not None:
            request += " %r" % float(z)
        px, py = self.ask(request).split()
        return int(px), int(py)

    def find(self, element, index=-1, subplot=0):
        """Centre and extent (x0, x1, y0, y1) of an element on the screen."""
        deadline = time.time() + TIMEOUT
        while True:
            answer = self.ask("find %d %d %d" % (subplot, element, index), allow_error=True)
            if answer is not None:
                v = [int(a) for a in answer.split()]
                return (v[0], v[1]), tuple(v[2:6])
            if time.time() > deadline:
                raise Failure("element %d/%d of subplot %d is not shown" % (element, index, subplot))
            time.sleep(0.1)

    def status(self):
        """The status bar's message, once no handler runs."""
        return bytes.fromhex(self.ask("status")).decode()

    def vars(self):
        self.ask("vars")
        out = {}
        for line in self.last_lines:
            name, _, value = line.partition(" = ")
            out[name.strip()] = parse_value(value.rstrip().rstrip(";"))
        return out

    # -- input

    def park(self):
        """The pointer off the window, so that no hover highlight shows."""
        xdotool("mousemove", "--sync", self.screen[0] - 2, self.screen[1] - 2)

    def click_at(self, px, py, button=1):
        xdotool("mousemove", "--sync", px, py, "click", button)

    def press(self, x, y, subplot=0, shift=False):
        px, py = self.where(x, y, subplot)
        self.press_pixel(px, py, shift)

    def separate_press(self):
        """Waits until a press cannot join the previous one in a double click."""
        wait = self.last_press + PRESS_GAP - time.monotonic()
        if wait > 0:
            time.sleep(wait)

    def press_pixel(self, px, py, shift=False):
        self.separate_press()
        args = ["mousemove", "--sync", px, py]
        if shift:
            args += ["keydown", "shift"]
        args += ["mousedown", 1, "sleep", 0.05, "mouseup", 1]
        if shift:
            args += ["keyup", "shift"]
        xdotool(*args)
        self.last_press = time.monotonic()
        self.park()

    def press_element(self, element, index=-1, subplot=0):
        (px, py), _ = self.find(element, index, subplot)
        self.press_pixel(px, py)

    def drag_pixels(self, start, end, steps=8):
        self.hold_drag_pixels(start, end, steps)
        xdotool("sleep", 0.1)
        self.release()

    def hold_drag_pixels(self, start, end, steps=8):
        self.separate_press()
        args = ["mousemove", "--sync", start[0], start[1], "mousedown", 1, "sleep", 0.05]
        for i in range(1, steps + 1):
            x = round(start[0] + (end[0] - start[0]) * i / steps)
            y = round(start[1] + (end[1] - start[1]) * i / steps)
            args += ["mousemove", x, y, "sleep", 0.03]
        xdotool(*args)
        self.last_press = time.monotonic()

    def release(self):
        xdotool("mouseup", 1)
        self.park()

    def drag(self, start, end, subplot=0, steps=8):
        self.drag_pixels(self.where(*start, subplot=subplot), self.where(*end, subplot=subplot),
                         steps)

    def drag_element(self, element, index, end, subplot=0, steps=8):
        (px, py), _ = self.find(element, index, subplot)
        self.drag_pixels((px, py), self.where(*end, subplot=subplot), steps)

    def slide(self, element, index, fraction, subplot=0):
        (_, cy), (x0, x1, _, _) = self.find(element, index, subplot)
        self.press_pixel(round(x0 + (x1 - x0) * fraction), cy)

    def key(self, keys):
        xdotool("key", "--clearmodifiers", *keys.split())

    def type_text(self, text):
        xdotool("type", "--delay", 20, text)

    def close_window(self):
        """Asks the window to close as a window manager's close button
        does: the WM_DELETE_WINDOW message of the WM_PROTOCOLS the window
        takes part in (the virtual display runs no window manager)."""
        send_close_request(self.window)

    def menu_path_point(self, path):
        deadline = time.time() + TIMEOUT
        while True:
            answer = self.ask("menu " + path, allow_error=True)
            if answer is not None:
                x, y, enabled, checked = (int(v) for v in answer.split())
                return (x, y), enabled == 1, checked == 1
            if time.time() > deadline:
                raise Failure("menu entry %s is not shown" % path)
            time.sleep(0.05)

    def open_menus(self, path):
        parts = path.split("/")
        for i in range(1, len(parts)):
            (x, y), _, _ = self.menu_path_point("/".join(parts[:i]))
            self.click_at(x, y) if i == 1 else xdotool("mousemove", "--sync", x, y)
        return self.menu_path_point(path)

    def close_menus(self):
        frame = self.geometry()["frame"]
        # A click on the status bar closes every open menu and does nothing.
        self.click_at(frame[0] + 4, frame[1] + frame[3] - 4)
        self.park()

    def menu(self, path):
        (x, y), enabled, _ = self.open_menus(path)
        if not enabled:
            self.close_menus()
            raise Failure("menu entry %s is disabled" % path)
        self.click_at(x, y)
        self.park()

    def menu_state(self, path):
        _, enabled, checked = self.open_menus(path)
        self.close_menus()
        return enabled, checked

    def resize(self, width, height):
        xdotool("windowsize", "--sync", self.window, width, height)
        self.wait_for(lambda app: app.geometry()["frame"][2:] == (width, height),
                      "the window to measure %d x %d" % (width, height))

    # -- checks

    def wait_for(self, predicate, what, timeout=None):
        deadline = time.time() + (timeout or TIMEOUT)
        while not predicate(self):
            if time.time() > deadline:
                raise Failure("timed out waiting for " + what)
            time.sleep(0.05)

    def window_id(self, title):
        """The X window of a shown top-level window of the program."""
        deadline = time.time() + TIMEOUT
        while True:
            answer = self.ask("window " + title, allow_error=True)
            if answer is not None:
                return int(answer)
            if time.time() > deadline:
                raise Failure("no window %r is shown" % title)
            time.sleep(0.1)

    def screenshot(self, window=None):
        out = subprocess.run(["xwd", "-silent", "-id", str(window or self.window)], check=True,
                             capture_output=True).stdout
        return read_xwd(out)

    def caption(self):
        return subprocess.run(["xdotool", "getwindowname", str(self.window)], check=True,
                              capture_output=True, text=True).stdout.strip()

    def output(self):
        """What the program wrote to its standard streams so far (bytes)."""
        self.stdout.flush()
        with open(os.path.join(self.work, "program.out"), "rb") as f:
            return f.read()

    def stable_screenshot(self, window=None):
        previous = self.screenshot(window)
        deadline = time.time() + TIMEOUT
        while True:
            time.sleep(0.3)
            current = self.screenshot(window)
            if current.rgb == previous.rgb or time.time() > deadline:
                return current
            previous = current

    def close(self):
        if self.proc.poll() is None:
            try:
                xdotool("windowfocus", "--sync", self.window)
                self.key("ctrl+q")
                self.proc.wait(timeout=10)
            except (subprocess.SubprocessError, subprocess.TimeoutExpired):
                self.proc.kill()
                self.proc.wait()
                raise Failure("Ctrl+Q did not end the program")
        self.stdout.close()
        self.sock.close()
        if self.proc.returncode != 0:
            raise Failure("the program ended with %d" % self.proc.returncode)


# ---- actions ----------------------------------------------------------

def press(x, y, subplot=0, shift=False):
    return lambda app: app.press(x, y, subplot, shift)


def press_element(element, index=-1, subplot=0):
    return lambda app: app.press_element(element, index, subplot)


def drag(start, end, subplot=0, steps=8):
    return lambda app: app.drag(start, end, subplot, steps)


def drag_element(element, index, end, subplot=0, steps=8):
    return lambda app: app.drag_element(element, index, end, subplot, steps)


def drag_and_hold(start, end, subplot=0, steps=8):
    return lambda app: app.hold_drag_pixels(app.where(*start, subplot=subplot),
                                            app.where(*end, subplot=subplot), steps)


def release():
    return lambda app: app.release()


def slide(element, index, fraction, subplot=0):
    return lambda app: app.slide(element, index, fraction, subplot)


def key(keys):
    return lambda app: app.key(keys)


def type_text(text):
    return lambda app: app.type_text(text)


def close_window():
    return lambda app: app.close_window()


def menu(path):
    return lambda app: app.menu(path)


def menu_state(path, enabled=None, checked=None):
    def check(app):
        deadline = time.time() + TIMEOUT
        while True:
            got = app.menu_state(path)
            if (enabled is None or got[0] == enabled) and (checked is None or got[1] == checked):
                return
            if time.time() > deadline:
                raise Failure("menu entry %s: enabled %s, checked %s" % (path, got[0], got[1]))
            time.sleep(0.1)
    return check


def undo():
    return lambda app: app.key("ctrl+z")


def redo():
    return lambda app: app.key("ctrl+shift+z")


def resize(width, height):
    return lambda app: app.resize(width, height)


def wait_for(predicate, what):
    return lambda app: app.wait_for(predicate, what)


def grows(name, seconds, at_most, at_least):
    """The program's clock paces what idle handlers do: the upper bound is
    checked over the longest time the two readings may span, the lower one
    over the shortest, so a slow machine can only make the growth slower."""
    def check(app):
        def reading():
            value = app.vars().get(name)
            if not isinstance(value, list) or len(value) != 1:
                raise Failure("%s holds no number: %r" % (name, value))
            return value[0]
        before = time.monotonic()
        first = reading()
        after = time.monotonic()
        time.sleep(seconds)
        before_second = time.monotonic()
        second = reading()
        longest = time.monotonic() - before
        shortest = before_second - after
        grown = second - first
        if grown > at_most * longest or grown < at_least * shortest:
            raise Failure("%s grew by %g in %.2f to %.2f s: expected %g to %g a second" %
                          (name, grown, shortest, longest, at_least, at_most))
    return check


def caption_is(text):
    return wait_for(lambda app: app.caption() == text, "the caption %r" % text)


class Step:
    def __init__(self, label, action=None, vars=None, shot=True, xfail=None, tolerance=None,
                 window=None, alternatives=()):
        self.label, self.action, self.vars = label, action, vars or {}
        self.shot, self.xfail, self.window = shot, xfail, window
        self.alternatives = tuple(alternatives)
        self.tolerance = tolerance or DEFAULT_TOLERANCE


# ---- running a table -------------------------------------------------

def slug(text):
    return re.sub(r"[^a-z0-9]+", "-", text.lower()).strip("-")


class Runner:
    def __init__(self, name, tools, golden, work, update, settings=None):
        self.name, self.tools, self.golden, self.work = name, tools, golden, work
        self.update, self.settings = update, settings
        self.machine_fonts = False
        self.display_xfail = None
        self.table_xfail = None
        self.update_xfail = os.environ.get("QEL_UPDATE_GOLDEN") == "xfail"
        self.files = {}   # step label -> golden file

    def check_display_lists(self, zv):
        out = subprocess.run([self.tools["qel"], "--zv", zv], capture_output=True, text=True)
        text = out.stdout + (("exit %d\n" % out.returncode) if out.returncode else "")
        path = os.path.join(self.golden, "displaylist.txt")
        if self.update and (not self.display_xfail or self.update_xfail):
            with open(path, "w") as f:
                f.write(text)
            return
        if not os.path.exists(path):
            raise Failure("no golden %s (QEL_UPDATE_GOLDEN=1 writes it)" % path)
        with open(path) as f:
            expected = f.read()
        if expected != text:
            actual = os.path.join(self.work, "displaylist.txt")
            with open(actual, "w") as f:
                f.write(text)
            raise Failure("display lists differ from %s (see %s; stderr: %s)" %
                          (path, actual, out.stderr.strip()[:500]))

    def check_vars(self, app, step, timeout):
        if not step.vars:
            return
        deadline = time.time() + timeout
        while True:
            got = app.vars()
            wrong = {n: got.get(n, "<none>") for n, want in step.vars.items()
                     if n not in got or not matches(want, got[n])}
            if not wrong:
                return
            if time.time() > deadline:
                raise Failure("variables: " + ", ".join(
                    "%s = %r, expected %r" % (n, wrong[n], step.vars[n]) for n in wrong))
            time.sleep(0.1)

    def check_screen(self, app, step, number, timeout):
        if step.shot is False:
            return
        if isinstance(step.shot, str):
            if step.shot not in self.files:
                raise Failure("no earlier step named %r" % step.shot)
            path = self.files[step.shot]
        else:
            path = os.path.join(self.golden, "%02d-%s.png" % (number, slug(step.label)))
            self.files[step.label] = path
        window = app.window_id(step.window) if step.window else None
        if self.update and not isinstance(step.shot, str) and (not step.xfail or self.update_xfail):
            write_png(path, app.stable_screenshot(window))
            return
        if not os.path.exists(path):
            raise Failure("no golden %s (QEL_UPDATE_GOLDEN=1 writes it)" % path)
        expected = read_png(path)
        # Other goldens the step may match as well: states that timing
        # chooses between, each right (where a stop lands).
        others = [read_png(path[:-len(".png")] + "-" + name + ".png")
                  for name in step.alternatives]
        tolerance, allowed = step.tolerance
        deadline = time.time() + timeout
        while True:
            shot = app.screenshot(window)
            for other in others:
                other_differing = count_differences(shot, other, tolerance)
                if other_differing is not None and other_differing <= allowed:
                    return
            differing = count_differences(shot, expected, tolerance)
            if differing is not None and differing <= allowed:
                return
            if time.time() > deadline:
                base = os.path.join(self.work, "%02d-%s" % (number, slug(step.label)))
                write_png(base + "-actual.png", shot)
                if differing is None:
                    raise Failure("screenshot %d x %d, golden %s %d x %d (see %s-actual.png)" %
                                  (shot.width, shot.height, path, expected.width,
                                   expected.height, base))
                write_png(base + "-diff.png", difference_image(shot, expected, tolerance))
                raise Failure("%d pixels differ from %s (see %s-actual.png, -diff.png)" %
                              (differing, path, base))
            time.sleep(0.1)

    def run(self, zv, steps, size):
        failures, passed = [], 0
        expected_failures = 0
        try:
            self.check_display_lists(zv)
            print("ok   display lists")
            passed += 1
        except Failure as e:
            if self.display_xfail:
                print("xfail display lists: %s [%s]" % (e, self.display_xfail))
                expected_failures += 1
            else:
                failures.append("display lists: %s" % e)
                print("FAIL display lists: %s" % e)
        app = App(self.tools, zv, self.work, self.name, size, self.settings, self.machine_fonts)
        try:
            for number, step in enumerate(steps, 1):
                timeout = XFAIL_TIMEOUT if step.xfail else TIMEOUT
                try:
                    actions = step.action if isinstance(step.action, list) else [step.action]
                    for action in actions:
                        if action is not None:
                            action(app)
                    self.check_vars(app, step, timeout)
                    self.check_screen(app, step, number, timeout)
                    error = None
                except (Failure, subprocess.CalledProcessError) as e:
                    error = str(e)
                if self.table_xfail and error and not step.xfail:
                    print("xfail %02d %s: %s [%s]" % (number, step.label, error,
                                                     self.table_xfail))
                    expected_failures += 1
                elif step.xfail and error:
                    print("xfail %02d %s: %s [%s]" % (number, step.label, error, step.xfail))
                elif step.xfail:
                    failures.append("%02d %s passes: take away its xfail mark (%s)" %
                                    (number, step.label, step.xfail))
                    print("XPASS %02d %s [%s]" % (number, step.label, step.xfail))
                elif error:
                    failures.append("%02d %s: %s" % (number, step.label, error))
                    print("FAIL %02d %s: %s" % (number, step.label, error))
                else:
                    passed += 1
                    print("ok   %02d %s" % (number, step.label))
                sys.stdout.flush()
        finally:
            try:
                app.close()
            except Failure as e:
                failures.append("closing: %s" % e)
        if self.table_xfail and expected_failures == 0:
            failures.append("the table passes: take away its xfail mark (%s)" % self.table_xfail)
        with open(os.path.join(self.work, "program.out")) as f:
            output = f.read().strip()
        if output:
            print("program output:\n" + output)
        print("%d passed, %d failed" % (passed, len(failures)))
        return failures


def tools_missing():
    return [t for t in ("xvfb-run", "xdotool", "xwd") if shutil.which(t) is None]


def arguments():
    """The command line's option and value pairs."""
    return dict(zip(sys.argv[1::2], sys.argv[2::2]))


def option(name, default=None):
    """The value of an option of the command line (--name VALUE), for
    tables that run in variants."""
    return arguments().get(name, default)


def program_windows(pid):
    """The visible windows of a process, with their captions (the root
    window, which the search also lists, has none and is left out)."""
    found = subprocess.run(["xdotool", "search", "--onlyvisible", "--pid", str(pid), "--name", ""],
                           capture_output=True, text=True).stdout.split()
    names = {}
    for w in found:
        name = subprocess.run(["xdotool", "getwindowname", w], capture_output=True,
                              text=True).stdout.strip()
        if name:
            names[int(w)] = name
    return names


def wait_until_busy(app, what):
    """Returns once the program answers nothing (a handler or a paint
    runs), its last ping pending; fails saying `what` while it still
    answers after the timeout."""
    deadline = time.monotonic() + TIMEOUT
    while True:
        app.sock.sendall(b"ping\n")
        answered, _, _ = select.select([app.sock], [], [], 0.5)
        if not answered:
            return
        app.reader.readline()
        if time.monotonic() > deadline:
            raise Failure(what)


def wait_until(predicate, what):
    """The first true value of predicate() within the timeout."""
    deadline = time.time() + TIMEOUT
    while time.time() < deadline:
        value = predicate()
        if value:
            return value
        time.sleep(0.1)
    raise Failure("timed out waiting for " + what)


PROGRAM_CAPTION = " - Zentrova Runtime"

# A program that could not open the display (the display server refused the
# connection: seen under heavy load while many virtual displays start and
# stop) is started again this many times in all before its test fails.
DISPLAY_ATTEMPTS = 3


def display_refused(output):
    """Whether a program's output says that it could not reach the display."""
    with open(output, "rb") as f:
        return b"could not connect to display" in f.read()


def run_refused(program, work, output, key, what):
    """Runs a packed program that refuses its image with a window before
    the first one (a message, the open-file dialog; the tables cannot
    express it): waits for that window (`what`), dismisses it with `key`,
    checks that the main window stays empty (Untitled) and alone, quits
    with Ctrl+Q and returns what the program wrote (bytes), also kept in
    the file `output`."""
    for attempt in range(DISPLAY_ATTEMPTS):
        with open(output, "w") as out:
            proc = subprocess.Popen([program], cwd=work, env=program_environment(work),
                                    stdin=subprocess.DEVNULL, stdout=out, stderr=subprocess.STDOUT)
        windows = wait_until(lambda: proc.poll() is not None or
                             [w for w, n in program_windows(proc.pid).items()
                              if not n.endswith(PROGRAM_CAPTION)], what)
        if windows is not True or attempt + 1 == DISPLAY_ATTEMPTS or not display_refused(output):
            break
        print("the display refused the program's connection; starting it again")
        time.sleep(0.5 + attempt)
    try:
        if windows is True:
            raise Failure("the program ended with %d before %s" % (proc.returncode, what))
        first = windows[0]
        xdotool("windowfocus", "--sync", first)
        xdotool("key", key)
        main = wait_until(lambda: [w for w, n in program_windows(proc.pid).items()
                                   if n.endswith(PROGRAM_CAPTION)], "the main window")[0]
        wait_until(lambda: len(program_windows(proc.pid)) == 1, what + " to close")
        name = program_windows(proc.pid).get(main, "")
        if name != "Untitled" + PROGRAM_CAPTION:
            raise Failure("the image was run: the caption is %r" % name)
        xdotool("windowfocus", "--sync", main)
        xdotool("key", "--clearmodifiers", "ctrl+q")
        code = proc.wait(timeout=10)
        if code != 0:
            raise Failure("the program ended with %d" % code)
    finally:
        if proc.poll() is None:
            proc.kill()
            proc.wait()
    with open(output, "rb") as f:
        return f.read()


def on_display():
    """Outside the virtual display: runs this script again under
    `xvfb-run -a` in a new work folder and exits with that run's code (77,
    or 1 under CI, when the tools are missing). On the display: marks the
    run as started and returns the command line's options."""
    args = arguments()
    if os.environ.get("ZVDRIVE_ON_DISPLAY") != "1":
        missing = tools_missing()
        if missing:
            print("missing: %s (scripts/setup.sh installs them)" % ", ".join(missing))
            sys.exit(1 if os.environ.get("CI") else SKIP)
        work = args["--work"]
        shutil.rmtree(work, ignore_errors=True)
        os.makedirs(work)
        started = os.path.join(work, "started")
        # Two runs of xvfb-run -a that start together may pick the same
        # display; the loser's command never starts and is tried again.
        for attempt in range(4):
            code = subprocess.call(["xvfb-run", "-a", "-s", "-screen 0 1280x1024x24 -nolisten tcp",
                                    sys.executable] + sys.argv,
                                   env=dict(os.environ, ZVDRIVE_ON_DISPLAY="1"))
            if os.path.exists(started):
                sys.exit(code)
            time.sleep(0.5 + attempt)
        print("the virtual display did not start")
        sys.exit(1)
    with open(os.path.join(args["--work"], "started"), "w"):
        pass
    return args


def main(name, steps, size=START_SIZE, xfail=None, settings=None, machine_fonts=False):
    """Runs the table `steps` on the application given on the command line:
    SCRIPT --zv APP.zv --zvpack P --zvrun P --qel P --work DIR [--golden DIR],
    in a window of `size` (width, height). `xfail` names a fault that spoils
    the whole application: the display lists and the steps may then fail
    (each step's own mark still holds), and the table as a whole must fail
    somewhere; once nothing fails, the mark is to be taken away. `settings`
    as in the module's text. `machine_fonts` runs the program with the
    machine's own fonts instead of the private DejaVu set: such a table
    checks what the probe reports, not screenshots (shot=False), which
    depend on the fonts installed."""
    args = on_display()
    work = args["--work"]
    tools = {"zvpack": args["--zvpack"], "zvrun": args["--zvrun"], "qel": args["--qel"]}
    golden = args.get("--golden", os.path.join(HERE, "golden", name))
    os.makedirs(golden, exist_ok=True)
    update = os.environ.get("QEL_UPDATE_GOLDEN") in ("1", "xfail")
    runner = Runner(name, tools, golden, work, update, settings)
    runner.machine_fonts = machine_fonts
    runner.display_xfail = xfail
    runner.table_xfail = xfail
    try:
        failures = runner.run(args["--zv"], steps, size)
    except Failure as e:
        failures = [str(e)]
        print("FAIL %s" % e)
    if failures:
        print("\n".join(["failures:"] + failures))
        sys.exit(1)
