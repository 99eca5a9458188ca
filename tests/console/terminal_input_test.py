#!/usr/bin/env python3
"""The qel console on a terminal, as a user types at it.

Each case starts `qel` without arguments on a pseudo-terminal, types its
lines (keys as a terminal sends them) one after another, each once the
prompt is shown (or, for keys given with After, after a pause while a
command runs), ends the input with Ctrl+D on an empty line and then reads
what the console showed: the lines that the commands printed must appear
in order, each a line of its own, and the program must end with status 0.

usage: terminal_input_test.py QEL
"""

import os
import pty
import re
import select
import sys
import tempfile
import time

# Seconds to wait for a prompt or the end on a loaded machine.
LIMIT = 30.0

UP, DOWN, RIGHT, LEFT = "\x1b[A", "\x1b[B", "\x1b[C", "\x1b[D"
HOME, END = "\x1b[H", "\x1b[F"
CTRL_A, CTRL_C, CTRL_D, CTRL_E, CTRL_R = "\x01", "\x03", "\x04", "\x05", "\x12"
TAB, ENTER = "\t", "\r"


class After:
    """Keys typed without waiting for a prompt: once the console has shown
    `echo` (what it echoed of the keys typed last), and then after a pause:
    Ctrl+C while a command runs, or while a line is being typed (a terminal
    drops the keys that it has not passed on yet when Ctrl+C comes). With
    `within`, the prompt must come back within that many seconds of the
    keys."""

    def __init__(self, echo, seconds, keys, within=None):
        self.echo, self.seconds, self.keys, self.within = echo, seconds, keys, within


# A long built-in stopped by Ctrl+C answers within a second on a quiet
# machine; half a second more is allowed under load. Unstopped, each of the
# commands below runs for ten seconds or more. A sanitizer build runs the
# built-ins several times slower: its limit is this one times the build's
# slow factor (the second argument).
STOP_WITHIN = 1.5


def stop_long_builtin(command):
    """Lines that start `command`, a long built-in, stop it with Ctrl+C after
    half a second, and show that the statement after it did not run."""
    return ["x = 5;" + ENTER, command + " x = 6;" + ENTER,
            After("x = 6;\r\n", 0.5, CTRL_C, within=STOP_WITHIN), "disp(x * 2)" + ENTER]


# (name, lines typed, each ending with Enter; lines the commands print[;
# lines that must not be shown])
CASES = [
    ("Up recalls earlier lines, Down the later ones",
     ["disp(2*21)" + ENTER, "disp(3*11)" + ENTER, UP + UP + DOWN + ENTER, UP + UP + UP + ENTER],
     ["42", "33", "33", "42"]),
    ("Left and Right move the cursor inside the line",
     ["disp(5+1)" + LEFT * 4 + RIGHT + "0" + ENTER],
     ["51"]),
    ("Home and End jump to the line's ends",
     ["(6*9)" + HOME + "disp" + END + ";" + ENTER],
     ["54"]),
    ("Ctrl+A and Ctrl+E jump to the line's ends",
     ["isp(8*8" + CTRL_A + "d" + CTRL_E + ")" + ENTER],
     ["64"]),
    ("Ctrl+D inside a line deletes the character under the cursor",
     ["disp(915)" + CTRL_A + RIGHT * 5 + CTRL_D + ENTER],
     ["15"]),
    ("Ctrl+R finds an earlier line by what it holds",
     ["alpha = 3;" + ENTER, "disp(alpha*10)" + ENTER, "disp(7)" + ENTER,
      CTRL_R + "alpha*" + ENTER],
     ["30", "7", "30"]),
    ("Tab completes the name before the cursor",
     ["longVariableName = 5;" + ENTER, "disp(longVar" + TAB + " * 3)" + ENTER,
      "disp(2 * )" + LEFT + "longV" + TAB + ENTER, "x = sqr" + TAB + "(16); disp(x)" + ENTER],
     ["15", "10", "4"]),
    ("A second Tab lists the candidates below the line, and the line comes again",
     ["longVariableName = 5; longVariableNote = 6;" + ENTER,
      "disp(longVar" + TAB + TAB + "ame)" + ENTER],
     ["longVariableName  longVariableNote", "5"]),
    ("Text beyond ASCII is read and edited by character",
     ["disp('\u00e9a')" + LEFT * 3 + "b" + ENTER],
     ["\u00e9ba"]),
    # A character beyond U+FFFF was lost from the line: numel 0, no bytes out.
    ("A character beyond U+FFFF is one character of the line, two units of the text",
     ["x = '\U0001F321b'" + LEFT * 3 + "a" + ENTER, "disp(numel(x)); disp(double(utf8encode(x)))" + ENTER],
     ["x =", "a\U0001F321b", "4", "97       240       159       140       161        98"]),
    ("A prompt after output that did not end its line starts a new one",
     ["fprintf('abc')" + ENTER, "disp(1+1)" + ENTER],
     ["abc", "2"]),
    ("Ctrl+C stops a running loop and keeps the variables",
     ["x = 41;" + ENTER, "for i = 1:1e10, z = i; end" + ENTER, After("end\r\n", 1.0, CTRL_C),
      "disp(x + 1), disp(z > 1)" + ENTER],
     ["^CExecution halted", "42", "true"]),
    # The statement after the call once ran before "Execution halted".
    ("Ctrl+C during a long library call stops the command before its next statement",
     ["x = 5;" + ENTER, "[u, s, v] = svd(rand(900)); disp(111), x = 6;" + ENTER,
      After("x = 6;\r\n", 0.3, CTRL_C), "disp(x * 2)" + ENTER],
     ["^CExecution halted", "10"], ["111"]),
    # Each ran to its end, ten seconds to minutes, whatever the user pressed.
    ("Ctrl+C stops the roots of a long polynomial within a second",
     stop_long_builtin("r = roots(ones(1, 1500));"), ["^CExecution halted", "10"]),
    ("Ctrl+C stops the roots of a long complex polynomial within a second",
     stop_long_builtin("r = roots(ones(1, 900) + 1i);"), ["^CExecution halted", "10"]),
    ("Ctrl+C stops the characteristic polynomial of a large matrix within a second",
     stop_long_builtin("p = poly(rand(1200));"), ["^CExecution halted", "10"]),
    ("Ctrl+C stops the polynomial of many roots within a second",
     stop_long_builtin("p = poly(0.5 * ones(1, 200000));"), ["^CExecution halted", "10"]),
    ("Ctrl+C stops a long polynomial evaluated at many points within a second",
     stop_long_builtin("y = polyval(rand(1, 1e5), rand(1, 5e4));"), ["^CExecution halted", "10"]),
    ("Ctrl+C stops the derivative of a product of long polynomials within a second",
     stop_long_builtin("d = polyder(rand(1, 6e4), rand(1, 6e4));"), ["^CExecution halted", "10"]),
    ("Ctrl+C stops the exponential of a matrix with a huge norm within a second",
     stop_long_builtin("e = expm(1e200 * magic(300));"), ["^CExecution halted", "10"]),
    ("Ctrl+C stops the Riccati solution of many states within a second",
     stop_long_builtin("p = care(rand(700) - 9 * eye(700), rand(700, 2), eye(700));"),
     ["^CExecution halted", "10"]),
    ("Ctrl+C stops the Lyapunov solution of many states within a second",
     stop_long_builtin("p = lyap(rand(900) - 99 * eye(900), eye(900));"),
     ["^CExecution halted", "10"]),
    ("Ctrl+C stops the engine's own product of large integer matrices within a second",
     stop_long_builtin("p = ones(3000) * ones(3000);"), ["^CExecution halted", "10"]),
    ("Ctrl+C stops the 2-norm of a large matrix within a second",
     stop_long_builtin("n = norm(rand(2500));"), ["^CExecution halted", "10"]),
    ("Ctrl+C stops the convolution of two long vectors within a second",
     stop_long_builtin("c = conv(rand(1, 4e5), rand(1, 4e5));"), ["^CExecution halted", "10"]),
    ("Ctrl+C stops a long signal through a long filter within a second",
     stop_long_builtin("y = filter(ones(1, 5000), 1, rand(1, 2e6));"),
     ["^CExecution halted", "10"]),
    ("Ctrl+C stops the division by a long polynomial within a second",
     stop_long_builtin("[q, r] = deconv(rand(1, 8e5), [1 rand(1, 4e5)]);"),
     ["^CExecution halted", "10"]),
    ("Ctrl+C stops the engine's own product of large complex matrices within a second",
     stop_long_builtin("p = (ones(2200) + 1i) * (ones(2200) - 1i);"),
     ["^CExecution halted", "10"]),
    ("Ctrl+C stops the 2-norm of a large complex matrix within a second",
     stop_long_builtin("n = norm(rand(800) + 1i * rand(800));"), ["^CExecution halted", "10"]),
    ("Ctrl+C stops the logarithm of a matrix with one repeated eigenvalue within a second",
     stop_long_builtin("f = logm(eye(400) + triu(ones(400), 1));"),
     ["^CExecution halted", "10"]),
    ("Ctrl+C stops a scalar raised to a matrix with a huge norm within a second",
     stop_long_builtin("e = 2 ^ (1e200 * magic(400));"), ["^CExecution halted", "10"]),
    ("Ctrl+C stops a large linear program within a second",
     stop_long_builtin("x = linprog(-ones(1, 600), rand(600) + 0.5, ones(600, 1), zeros(600, 1));"),
     ["^CExecution halted", "10"]),
    ("Ctrl+C stops a loop inside a function and keeps the variables",
     ["x = 7;" + ENTER, "function spin(n)" + ENTER, "while n > 0, n = n + 1; end" + ENTER, ENTER,
      "spin(1)" + ENTER, After("spin(1)\r\n", 1.0, CTRL_C), "disp(x * 2)" + ENTER,
      "spin(2)" + ENTER, After("spin(2)\r\n", 0.5, CTRL_C), "disp(x * 3)" + ENTER],
     ["^CExecution halted (_cli/spin;2)", "14", "^CExecution halted (_cli/spin;2)", "21"]),
    ("Ctrl+C at the prompt drops the line being typed",
     ["x = 1;" + ENTER, "x = 666", After("666", 0.2, CTRL_C), "disp(x)" + ENTER],
     ["1"]),
    ("Ctrl+C at the continuation prompt drops the whole block",
     ["s = 5;" + ENTER, "for k = 1:3" + ENTER, "s = 0;" + ENTER, CTRL_C,
      "disp(s)" + ENTER],
     ["5"]),
    ("A for block typed line by line runs once its end is typed",
     ["acc = 0;" + ENTER, "for k = 1:3" + ENTER, "acc = acc + k;" + ENTER,
      "disp(acc)" + ENTER, "end" + ENTER, "disp(acc * 10)" + ENTER],
     ["1", "3", "6", "60"]),
    ("Nested blocks typed line by line run as one",
     ["for i = 1:2" + ENTER, "if i == 2" + ENTER, "disp('two')" + ENTER, "else" + ENTER,
      "disp('one')" + ENTER, "end" + ENTER, "end" + ENTER],
     ["one", "two"]),
    ("A function typed line by line is defined once an empty line ends it",
     ["function r = twice(v)" + ENTER, "r = 2 * v;" + ENTER, ENTER,
      "disp(twice(21))" + ENTER, "disp(twice(4))" + ENTER],
     ["42", "8"]),
    ("Up recalls a block typed line by line whole, and Enter runs it again",
     ["acc = 0;" + ENTER, "for k = 1:3" + ENTER, "acc = acc + k;" + ENTER, "end" + ENTER,
      "disp(acc)" + ENTER, UP + UP + ENTER, "disp(acc)" + ENTER, UP + UP + ENTER, "disp(acc)" + ENTER],
     ["6", "12", "18"]),
    ("A block recalled and edited runs as edited",
     ["acc = 0;" + ENTER, "for k = 1:3" + ENTER, "acc = acc + k;" + ENTER, "end" + ENTER,
      UP + LEFT * 9 + "*10" + ENTER, "disp(acc)" + ENTER],
     ["6123"]),
    ("A function that fails to compile leaves no trace: a call says it is undefined",
     ["function y = bad(x), y = x +; endfunction" + ENTER, "bad(1)" + ENTER],
     ["Incomplete expression (_cli/bad;1)", "Undefined function or variable 'bad'"]),
    ("A block goes on past a spelled-out end the compiler does not know, to its end",
     ["if 1, disp(7)" + ENTER, "endif" + ENTER, "end" + ENTER, "disp(8)" + ENTER],
     ["7", "8"]),
    ("An open bracket goes on at the continuation prompt until it closes",
     ["x = (1 +" + ENTER, "2);" + ENTER, "m = [1 2" + ENTER, "3 4];" + ENTER,
      "disp(x * 10 + size(m, 1))" + ENTER],
     ["32"]),
    ("Ctrl+C at the continuation prompt drops an open bracket",
     ["y = 5;" + ENTER, "y = [1" + ENTER, CTRL_C, "disp(y)" + ENTER],
     ["5"]),
]

PROMPT = re.compile(rb"(^|\n)(>>|\.\.\.) $")
ESCAPE = re.compile(r"\x1b\[[0-9;?]*[A-Za-z@]|\x1b[()][A-Za-z0-9]|\x1b[=>]")


class Terminal:
    """qel on a pseudo-terminal, with everything it has shown so far."""

    def __init__(self, qel, home):
        env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "TERM": "xterm", "HOME": home,
               "COLUMNS": "200", "LINES": "50"}
        self.pid, self.fd = pty.fork()
        if self.pid == 0:
            os.execve(qel, [qel], env)
        self.shown = b""

    def read_until(self, done):
        """Reads what the program shows until done(shown) or the limit;
        False when the limit passed or the program closed the terminal."""
        deadline = time.monotonic() + LIMIT
        while not done(self.shown):
            left = deadline - time.monotonic()
            if left <= 0:
                return False
            ready, _, _ = select.select([self.fd], [], [], left)
            if not ready:
                continue
            try:
                chunk = os.read(self.fd, 4096)
            except OSError:  # the program ended
                return done(self.shown)
            if not chunk:
                return done(self.shown)
            self.shown += chunk
        return True

    def wait_prompt(self):
        return self.read_until(lambda shown: PROMPT.search(shown) is not None)

    def type(self, keys):
        # The prompt seen so far is consumed: the next wait looks for a new one.
        self.shown += b"\0"
        os.write(self.fd, keys.encode("utf-8"))

    def finish(self):
        """The exit status once the program has ended, or None."""
        self.read_until(lambda shown: False)
        deadline = time.monotonic() + LIMIT
        while time.monotonic() < deadline:
            pid, status = os.waitpid(self.pid, os.WNOHANG)
            if pid != 0:
                return os.waitstatus_to_exitcode(status)
            time.sleep(0.05)
        os.kill(self.pid, 9)
        os.waitpid(self.pid, 0)
        return None


def shown_lines(shown):
    text = shown.replace(b"\0", b"").decode("utf-8", "replace")
    text = ESCAPE.sub("", text)
    # A line redrawn after a carriage return shows its last drawing.
    return [line.rstrip("\r").split("\r")[-1].strip() for line in text.split("\n")]


def run(qel, home, case):
    name, lines, expect = case[:3]
    absent = case[3] if len(case) > 3 else []
    term = Terminal(qel, home)
    failures = []
    for keys in lines:
        if isinstance(keys, After):
            echo = keys.echo.encode("utf-8")
            if not term.read_until(lambda shown: echo in shown[shown.rfind(b"\0"):]):
                failures.append("no %r shown before typing %r" % (keys.echo, keys.keys))
                break
            time.sleep(keys.seconds)
            start = time.monotonic()
            term.type(keys.keys)
            if keys.within is not None:
                if not term.wait_prompt():
                    failures.append("no prompt after typing %r" % keys.keys)
                    break
                took = time.monotonic() - start
                if took > keys.within:
                    failures.append("the prompt came %.2f s after %r" % (took, keys.keys))
            continue
        if not term.wait_prompt():
            failures.append("no prompt before typing %r" % keys)
            break
        term.type(keys)
    if not failures:
        if term.wait_prompt():
            term.type(CTRL_D)
        else:
            failures.append("no prompt after the last line")
    status = term.finish()
    if status != 0:
        failures.append("ended with status %s after Ctrl+D" % status)
    shown = shown_lines(term.shown)
    at = 0
    for want in expect:
        while at < len(shown) and shown[at] != want:
            at += 1
        if at == len(shown):
            failures.append("no line %r in order" % want)
            break
        at += 1
    for unwanted in absent:
        if unwanted in shown:
            failures.append("a line %r" % unwanted)
    if failures:
        return ["%s: %s\n  shown: %r" % (name, f, term.shown) for f in failures]
    return []


def history_in_state_folder(home):
    return os.path.isfile(os.path.join(home, ".local", "state", "qel", "history"))


def state_folder_is_a_file(home):
    os.makedirs(os.path.join(home, ".local"))
    with open(os.path.join(home, ".local", "state"), "w") as f:
        f.write("a file where a folder goes")


WARNING = "qel: the history file %s/.local/state/qel/history cannot be written (Not a directory): " \
          "lines are recalled in this run only"


def history_path_made_by(make):
    """A preparation that makes the history path with make(path)."""
    def prepare(home):
        folder = os.path.join(home, ".local", "state", "qel")
        os.makedirs(folder)
        make(os.path.join(folder, "history"))
    prepare.__name__ = "history_path_made_by_" + make.__name__
    return prepare


def fifo(path):
    os.mkfifo(path)


def link_to_dev_zero(path):
    os.symlink("/dev/zero", path)


def folder(path):
    os.mkdir(path)


NOT_READ = "qel: the history file %s/.local/state/qel/history cannot be read (%s): " \
           "lines are recalled in this run only"

# Cases of several runs in one home folder, prepared first (or None):
# (name, prepare(home), [(lines typed, lines the commands print), ...] one per
# run, check(home) after the runs or None).
RUN_CASES = [
    ("A line entered in one run is recalled in the next",
     None,
     [(["disp(6*7)" + ENTER, "y = 5;" + ENTER], ["42"]),
      ([UP + UP + ENTER, CTRL_R + "6*" + ENTER], ["42", "42"])],
     history_in_state_folder),
    ("A function typed line by line is recalled whole in the next run, and Enter defines it",
     None,
     [(["function r = twice(v)" + ENTER, "r = 2 * v;" + ENTER, ENTER, "x = 1;" + ENTER], []),
      ([UP + UP + ENTER, "disp(twice(21))" + ENTER], ["42"])],
     None),
    ("A history file that cannot be written is skipped with one warning",
     state_folder_is_a_file,
     [(["disp(6*7)" + ENTER, "disp(8)" + ENTER, UP + UP + ENTER], [WARNING, "42", "8", "42"])],
     None),
    # A FIFO once blocked the start for ever, and /dev/zero was read without end.
    ("A history path that is a FIFO is skipped with one warning",
     history_path_made_by(fifo),
     [(["disp(6*7)" + ENTER, UP + ENTER], [NOT_READ % ("%s", "not a regular file"), "42", "42"])],
     None),
    ("A history path that links to /dev/zero is skipped with one warning",
     history_path_made_by(link_to_dev_zero),
     [(["disp(6*7)" + ENTER, UP + ENTER], [NOT_READ % ("%s", "not a regular file"), "42", "42"])],
     None),
    ("A history path that is a folder is skipped with one warning",
     history_path_made_by(folder),
     [(["disp(6*7)" + ENTER, UP + ENTER], [NOT_READ % ("%s", "Is a directory"), "42", "42"])],
     None),
]


def main():
    qel = sys.argv[1]
    slow_factor = float(sys.argv[2]) if len(sys.argv) > 2 else 1.0
    for case in CASES:
        for keys in case[1]:
            if isinstance(keys, After) and keys.within is not None:
                keys.within *= slow_factor
    failed = 0
    for case in CASES:
        # Each case in a home folder of its own: no history from another.
        with tempfile.TemporaryDirectory() as home:
            failures = run(qel, home, case)
        failed += 1 if failures else 0
        for f in failures:
            print(f)
    for name, prepare, runs, check in RUN_CASES:
        with tempfile.TemporaryDirectory() as home:
            if prepare:
                prepare(home)
            failures = []
            for number, (lines, expect) in enumerate(runs):
                expect = [line % home if "%s" in line else line for line in expect]
                failures += run(qel, home, ("%s (run %d)" % (name, number + 1), lines, expect))
            if check and not check(home):
                failures.append("%s: %s does not hold" % (name, check.__name__))
        failed += 1 if failures else 0
        for f in failures:
            print(f)
    total = len(CASES) + len(RUN_CASES)
    print("%d of %d cases failed" % (failed, total))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
