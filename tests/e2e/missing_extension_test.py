#!/usr/bin/env python3
"""A packed program whose image names an extension that is not beside it
refuses to run the application: a message names the extension and where
it was looked for, and once it is closed the window stays empty (Untitled)
and no other program is asked for. The table driver cannot express a dialog
before the first window: the driver's run_refused does the check.
Arguments as for the tables, and --extensions DIR, where the
test extension legacy.so is."""
import os
import shutil
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import zvdrive  # noqa: E402
from zvdrive import Failure  # noqa: E402


def check(args):
    work = args["--work"]
    shell = os.path.join(work, "shell")
    os.makedirs(shell)
    shutil.copy(args["--zvrun"], os.path.join(shell, "zvrun"))
    zvdrive.install_extension(shell, os.path.join(args["--extensions"], "legacy.so"))
    program = os.path.join(work, "extension")
    subprocess.run([args["--zvpack"], args["--zv"], os.path.join(shell, "zvrun"), program],
                   check=True, stdout=subprocess.DEVNULL)
    text = zvdrive.run_refused(program, work, os.path.join(work, "program.out"), "Return",
                               "the message")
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
