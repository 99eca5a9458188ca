#!/usr/bin/env python3
"""examples/document.zv: stamps placed with the mouse; the Document menu's
submenu with check marks and its enabled states; a ZV data file saved and
opened; the stamps copied and pasted as text; the switch to French (menus
and texts); the help in wiki markup shown in its window."""
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import zvdrive  # noqa: E402
from zvdrive import Step, approx, menu, menu_state, press  # noqa: E402

STAMPS = {"xs": approx([0.3, 0.7], 0.01), "ys": approx([0.6, 0.4], 0.01)}

STEPS = [
    Step("start", vars={"xs": [], "big": 0, "saved": 0, "lang": 1, "caption": "%d stamps",
                        "greetings": lambda g: "Welcome" in g and "Bienvenue" in g}),
    Step("open disabled before saving", menu_state("Document/Open Data", enabled=False),
         shot=False),
    Step("two stamps", [press(0.3, 0.6), press(0.7, 0.4)], vars=STAMPS),
    Step("big stamps", menu("Document/Stamps/Big"), vars={"big": 1}),
    Step("big checked", menu_state("Document/Stamps/Big", checked=True), shot=False),
    Step("data saved", menu("Document/Save Data"), vars={"saved": 1}, shot=False),
    Step("open enabled", menu_state("Document/Open Data", enabled=True), shot=False),
    Step("cleared", menu("Document/Clear"), vars={"xs": []}),
    Step("clear disabled", menu_state("Document/Clear", enabled=False), shot=False),
    Step("data opened", menu("Document/Open Data"), vars=STAMPS, shot="big stamps"),
    Step("copied as text", menu("Edit/Copy As/Stamps as Text"), vars=STAMPS, shot=False),
    Step("cleared again", menu("Document/Clear"), vars={"xs": []}, shot="cleared"),
    Step("pasted as text", menu("Edit/Paste As/Stamps as Text"), vars=STAMPS,
         shot="big stamps"),
    Step("in French", menu("Edit/Language/Français"), vars={"lang": 2, "caption": "%d tampons"}),
    Step("French menus", menu_state("Document/Tampons/Grands", checked=True), shot=False),
    Step("help window", menu("Help/Document Help"), window="Document Help"),
]

zvdrive.main("document", STEPS)
