#!/usr/bin/env python3
"""Keys pressed while a long key handler runs (tests/e2e/held_keys.zv). A
key held back during the run is delivered once the whole call is over: a
handler that fails, or that Ctrl+Break stops, drops its own undo level
only, the held key's hit stays in the store as in the figure, and the
failure stays in the status bar; a menu command's failure shows its
message first, and the held key comes once it is closed (the window
refused it while the message was up). Ctrl+Z and Ctrl+Shift+Z held during a run
undo and redo on the levels as they are after it, though Undo and Redo
were disabled when the keys came."""
import os
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import zvdrive  # noqa: E402
from zvdrive import Failure, Step, key, undo, xdotool  # noqa: E402


def during_run(run_key, *held):
    """Starts the run by its key and, while it runs, presses the held keys;
    returns once the program answers again."""
    def act(app):
        app.key(run_key)
        press_while_busy(app, "the handler never started", held)
    return act


def press_while_busy(app, never_started, held):
    """Waits for the program to be busy, presses the held keys and returns
    once the program answers again."""
    zvdrive.wait_until_busy(app, never_started)
    time.sleep(0.3)
    for keys in held:
        xdotool("key", "--clearmodifiers", keys)
        time.sleep(0.1)
    answer = app.reader.readline()
    if not answer.startswith("ok"):
        raise Failure("the program answered %r" % answer)


def stopped_run(*held):
    """Starts the endless run, presses the held keys, then holds Ctrl+Break
    until the program answers."""
    def act(app):
        app.key("s")
        zvdrive.wait_until_busy(app, "the handler never started")
        time.sleep(0.6)
        for keys in held:
            xdotool("key", "--clearmodifiers", keys)
            time.sleep(0.1)
        xdotool("keydown", "ctrl", "Break")
        try:
            answer = app.reader.readline()
        finally:
            xdotool("keyup", "Break", "ctrl")
        if not answer.startswith("ok"):
            raise Failure("the program answered %r" % answer)
    return act


def failing_menu_run(path, *held):
    """Runs the menu command, presses the held keys while it runs, and
    closes the message of its failure with Return."""
    def act(app):
        app.menu(path)
        press_while_busy(app, "the command never started", held)
        message = zvdrive.wait_until(
            lambda: [w for w in zvdrive.program_windows(app.proc.pid) if w != app.window],
            "the message of the failure")[0]
        xdotool("windowfocus", "--sync", message)
        xdotool("key", "Return")
        zvdrive.wait_until(lambda: list(zvdrive.program_windows(app.proc.pid)) == [app.window],
                           "the message to close")
        xdotool("windowfocus", "--sync", app.window)
    return act


STEPS = [
    Step("start", vars={"hits": 0, "runs": 0}),
    # Undo was disabled when Ctrl+Z came: it undoes the run once it is over.
    Step("ctrl+z held during a run undoes it", during_run("l", "ctrl+z"),
         vars={"hits": 0, "runs": 0}),
    # Redo was disabled as well: the held undo enables it.
    Step("ctrl+z and ctrl+shift+z held during a run", during_run("l", "ctrl+z", "ctrl+shift+z"),
         vars={"hits": 0, "runs": 1}),
    # The failing run drops its own level; the hit stays, and the status
    # bar shows the failure.
    Step("a key held during a failing run", during_run("f", "a"), vars={"hits": 1, "runs": 1}),
    # The failure stays in the status bar.
    Step("undo takes the held key back", undo(), vars={"hits": 0, "runs": 1}),
    # Ctrl+Break, still down under load, may halt the redraw that follows:
    # the store is checked, not the picture.
    Step("a key held during a stopped run", stopped_run("a"), vars={"hits": 1, "runs": 1},
         shot=False),
    # The message of the menu command's failure was up when the held key
    # came to the window, which refused it: the key waits for the message.
    Step("a key held during a failing menu command", failing_menu_run("Runs/Failing run", "a"),
         vars={"hits": 2, "runs": 1}),
]

zvdrive.main("held_keys", STEPS)
