#!/usr/bin/env python3
"""examples/document.zv: stamps placed with the mouse; the Document menu's
submenu with check marks and its enabled states; a ZV data file saved and
opened (five stamps too, whose rows the file wraps); the stamps copied and
pasted as text, each number back exactly; the switch to French (menus and
texts); the help in wiki markup shown in its window."""
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import zvdrive  # noqa: E402
from zvdrive import Step, approx, menu, menu_state, press  # noqa: E402

STAMPS = {"xs": approx([0.3, 0.7], 0.01), "ys": approx([0.6, 0.4], 0.01)}
FIVE = {"xs": approx([0.3, 0.7, 0.2, 0.5, 0.8], 0.01),
        "ys": approx([0.6, 0.4, 0.2, 0.8, 0.3], 0.01)}

# The stamps' exact values at a step, to be found again after a round trip.
KEPT = {}


def keep(label):
    def action(app):
        values = app.vars()
        KEPT[label] = {"xs": values["xs"], "ys": values["ys"]}
    return action


def exactly(label):
    return {name: (lambda v, name=name: v == KEPT[label][name]) for name in ("xs", "ys")}


STEPS = [
    Step("start", vars={"xs": [], "big": 0, "saved": 0, "lang": 1, "caption": "%d stamps",
                        "greetings": lambda g: "Welcome" in g and "Bienvenue" in g}),
    Step("open disabled before saving", menu_state("Document/Open Data", enabled=False),
         shot=False),
    Step("two stamps", [press(0.3, 0.6), press(0.7, 0.4)], vars=STAMPS),
    Step("big stamps", [menu("Document/Stamps/Big"), keep("two")], vars={"big": 1}),
    Step("big checked", menu_state("Document/Stamps/Big", checked=True), shot=False),
    Step("data saved", menu("Document/Save Data"), vars={"saved": 1}, shot=False),
    Step("open enabled", menu_state("Document/Open Data", enabled=True), shot=False),
    Step("cleared", menu("Document/Clear"), vars={"xs": []}),
    Step("clear disabled", menu_state("Document/Clear", enabled=False), shot=False),
    Step("data opened", menu("Document/Open Data"), vars=STAMPS, shot="big stamps"),
    Step("copied as text", menu("Edit/Copy As/Stamps as Text"), vars=STAMPS, shot=False),
    Step("cleared again", menu("Document/Clear"), vars={"xs": []}, shot="cleared"),
    # Copy As wrote '%.17g', which drops digits: the pasted stamps moved.
    Step("pasted as text", menu("Edit/Paste As/Stamps as Text"), vars=exactly("two"),
         shot="big stamps"),
    # dumpvar wraps the rows of four stamps or more with "...", and Open
    # Data evaluated the file a line at a time: it failed and the figure
    # stayed empty.
    Step("five stamps", [press(0.2, 0.2), press(0.5, 0.8), press(0.8, 0.3)], vars=FIVE,
         shot=False),
    Step("five saved", [keep("five"), menu("Document/Save Data")], shot=False),
    Step("five cleared", menu("Document/Clear"), vars={"xs": []}, shot=False),
    Step("five opened", menu("Document/Open Data"), vars=exactly("five")),
    Step("two again", [menu("Document/Clear"), menu("Edit/Paste As/Stamps as Text")],
         vars=exactly("two"), shot="big stamps"),
    Step("in French", menu("Edit/Language/Français"), vars={"lang": 2, "caption": "%d tampons"}),
    Step("French menus", menu_state("Document/Tampons/Grands", checked=True), shot=False),
    Step("help window", menu("Help/Document Help"), window="Document Help"),
]

zvdrive.main("document", STEPS)
