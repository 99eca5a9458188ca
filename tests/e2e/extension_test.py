#!/usr/bin/env python3
"""An application compiled against an extension (tests/e2e/extension.zv
names the test extension "legacy"): packed behind a copy of zvrun that has
ZVRuntimeExt/legacy.so beside it, the packer loads it from there; the
program, with the folder beside it, loads it again and its call reaches
the extension. Extra argument: --extensions DIR, where legacy.so is."""
import os
import shutil
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import zvdrive  # noqa: E402
from zvdrive import Step, caption_is, wait_for  # noqa: E402


def shell_with_extension():
    """On the display: a copy of zvrun with the extension beside it, which
    the packer gets, and the extension beside the packed program too."""
    args = zvdrive.arguments()
    library = os.path.join(args["--extensions"], "legacy.so")
    shell = os.path.join(args["--work"], "shell")
    os.makedirs(shell, exist_ok=True)
    shutil.copy(args["--zvrun"], os.path.join(shell, "zvrun"))
    zvdrive.install_extension(shell, library)
    zvdrive.install_extension(args["--work"], library)
    at = sys.argv.index("--zvrun")
    sys.argv[at + 1] = os.path.join(shell, "zvrun")


STEPS = [
    Step("start", caption_is("Extension - Zentrova Runtime"), vars={"r": 1}),
    Step("the extension answered",
         wait_for(lambda app: app.output().startswith(b"ext=1\n"), "the output ext=1"),
         shot=False),
]

if __name__ == "__main__":
    if os.environ.get("ZVDRIVE_ON_DISPLAY") == "1":
        shell_with_extension()
    zvdrive.main("extension", STEPS)
