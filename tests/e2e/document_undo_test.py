#!/usr/bin/env python3
"""Undo in examples/document.zv: a stamp placed by a press is an undo step
of its own (Undo is enabled after it and takes away that stamp alone);
switching the language keeps the history, Edit/Language checks the
current language, and undoing keeps the language's texts; Edit/Copy As
puts the stamps on the clipboard with LF line ends."""
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import zvdrive  # noqa: E402
from zvdrive import Step, approx, menu, menu_state, press, redo, undo  # noqa: E402

ONE = {"xs": approx([0.3], 0.01), "ys": approx([0.6], 0.01)}
TWO = {"xs": approx([0.3, 0.7], 0.01), "ys": approx([0.6, 0.4], 0.01)}


def clipboard_lines(count):
    """The clipboard holds `count` lines of two numbers, ended by LF alone."""
    def check(app):
        def text(a):
            return bytes.fromhex(a.ask("clipboard").strip())
        app.wait_for(lambda a: text(a).count(b"\n") == count,
                     "%d lines on the clipboard" % count)
        got = text(app)
        if b"\r" in got or any(len(line.split()) != 2 for line in got.splitlines()):
            raise zvdrive.Failure("clipboard text %r" % got)
    return check


STEPS = [
    Step("start", vars={"xs": [], "big": 0, "lang": 1}, shot=False),
    Step("a stamp is a step", [press(0.3, 0.6), menu_state("Edit/Undo", enabled=True)],
         vars=ONE),
    Step("big stamps", menu("Document/Stamps/Big"), vars=dict(ONE, big=1), shot=False),
    Step("a second stamp", press(0.7, 0.4), vars=dict(TWO, big=1)),
    Step("undo takes the second stamp alone", undo(), vars=dict(ONE, big=1)),
    Step("undo takes the big stamps", undo(), vars=dict(ONE, big=0)),
    Step("undo takes the first stamp", [undo(), menu_state("Edit/Undo", enabled=False)],
         vars={"xs": [], "big": 0}, shot=False),
    Step("redo gives them back", [redo(), redo(), redo()], vars=dict(TWO, big=1)),
    Step("in French", menu("Edit/Language/Fran\u00e7ais"), vars=dict(TWO, lang=2)),
    Step("French is checked", [menu_state("Edit/Language/Fran\u00e7ais", checked=True),
                               menu_state("Edit/Language/English", checked=False)], shot=False),
    Step("undo in French keeps French",
         [menu_state("Edit/Undo", enabled=True), undo()],
         vars=dict(ONE, big=1, lang=2, caption="%d tampons")),
    Step("copied with LF line ends", [redo(), menu("Edit/Copy As/Stamps as Text"),
                                      clipboard_lines(2)], vars=TWO, shot=False),
]

zvdrive.main("document_undo", STEPS)
