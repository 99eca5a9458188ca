#!/usr/bin/env python3
"""A packed program whose image names an extension that is not beside it
refuses to run the application: a message names the extension and where
it was looked for, and once it is closed the window stays empty (Untitled)
and no other program is asked for. The table driver cannot express a dialog
before the first window, so the check is written out here with its
helpers. Arguments as for the tables, and --extensions DIR, where the
test extension legacy.so is."""
import os
import shutil
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import zvdrive  # noqa: E402
from zvdrive import Failure, xdotool  # noqa: E402


def windows(pid):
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


def wait(predicate, what):
    deadline = time.time() + zvdrive.TIMEOUT
    while time.time() < deadline:
        value = predicate()
        if value:
            return value
        time.sleep(0.1)
    raise Failure("timed out waiting for " + what)


def check(args):
    work = args["--work"]
    shell = os.path.join(work, "shell")
    os.makedirs(shell)
    shutil.copy(args["--zvrun"], os.path.join(shell, "zvrun"))
    zvdrive.install_extension(shell, os.path.join(args["--extensions"], "legacy.so"))
    program = os.path.join(work, "extension")
    subprocess.run([args["--zvpack"], args["--zv"], os.path.join(shell, "zvrun"), program],
                   check=True, stdout=subprocess.DEVNULL)
    output = os.path.join(work, "program.out")
    with open(output, "w") as out:
        proc = subprocess.Popen([program], cwd=work, env=zvdrive.program_environment(work),
                                stdin=subprocess.DEVNULL, stdout=out, stderr=subprocess.STDOUT)
        try:
            caption = " - Zentrova Runtime"
            message = wait(lambda: [w for w, n in windows(proc.pid).items()
                                    if not n.endswith(caption)], "the message")[0]
            xdotool("windowfocus", "--sync", message)
            xdotool("key", "Return")
            main = wait(lambda: [w for w, n in windows(proc.pid).items() if n.endswith(caption)],
                        "the main window")[0]
            name = windows(proc.pid).get(main, "")
            if name != "Untitled" + caption:
                raise Failure("the image was run: the caption is %r" % name)
            wait(lambda: len(windows(proc.pid)) == 1, "the message to close")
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
        text = f.read()
    expected = b"Extension legacy not found in " + os.path.join(work, "ZVRuntimeExt").encode()
    if expected not in text:
        raise Failure("the output does not name the extension and folder: %r" % text)


def main():
    args = zvdrive.on_display()
    try:
        check(args)
    except (Failure, subprocess.SubprocessError) as e:
        print("FAIL the missing extension is refused: %s" % e)
        sys.exit(1)
    print("ok   the missing extension is refused")


if __name__ == "__main__":
    main()
