#!/usr/bin/env python3
"""examples/document.zv saved with CR LF line ends, packed and run: the
embedded greetings read one line each, in both languages (an empty line
stood after each line of the embedded file, so that the French greeting
was lost), and the data file the Document menu saves and opens, written
and read by the application's handlers, keeps the stamps."""
import os
import shutil
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import zvdrive  # noqa: E402
from zvdrive import Step, approx, menu, press  # noqa: E402


def crlf_application():
    """The application with CR LF line ends in a folder of the run: what the
    driver packs."""
    args = zvdrive.arguments()
    folder = os.path.join(args["--work"], "app")
    shutil.rmtree(folder, ignore_errors=True)
    os.makedirs(folder)
    with open(args["--zv"], "rb") as f:
        text = f.read().replace(b"\r\n", b"\n").replace(b"\n", b"\r\n")
    path = os.path.join(folder, "document.zv")
    with open(path, "wb") as f:
        f.write(text)
    sys.argv[sys.argv.index("--zv") + 1] = path


def both_greetings(g):
    return ("Welcome: click to place stamps." in g
            and "Bienvenue : cliquez pour poser des tampons." in g)


STAMPS = {"xs": approx([0.3, 0.7], 0.01), "ys": approx([0.6, 0.4], 0.01)}

STEPS = [
    Step("start", vars={"xs": [], "lang": 1, "caption": "%d stamps", "greetings": both_greetings},
         shot=False),
    Step("two stamps", [press(0.3, 0.6), press(0.7, 0.4)], vars=STAMPS, shot=False),
    Step("saved and opened", [menu("Document/Save Data"), menu("Document/Clear"),
                              menu("Document/Open Data")], vars=dict(STAMPS, saved=1), shot=False),
    Step("in French", menu("Edit/Language/Français"),
         vars={"lang": 2, "caption": "%d tampons", "greetings": both_greetings}, shot=False),
]

# Made where the program runs, on the virtual display (the driver starts
# this script again there, after it cleared the work folder).
if os.environ.get("ZVDRIVE_ON_DISPLAY") == "1":
    crlf_application()
zvdrive.main("document_files", STEPS)
