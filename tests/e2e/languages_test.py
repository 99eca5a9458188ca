#!/usr/bin/env python3
"""An application with its title, version and help inside language blocks
(tests/e2e/languages.zv): the caption reads the title, " - " and the
program's name and follows a language change; its menu's entries, which
have no _enable or _checkmark, are enabled and bring no error about
_menuFlags; the help window centres its level-1 heading, not the paragraph
after it."""
import os
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import zvdrive  # noqa: E402
from zvdrive import Step, caption_is, key, menu, menu_state, wait_for  # noqa: E402


def help_heading_centred(app):
    """F1 opens the help window; in its picture the first line of text is
    centred and the second starts at the left."""
    app.key("F1")
    help_window = app.window_id("Point in English Help")

    def lines(a):
        shot = a.screenshot(help_window)
        runs = []  # [top, bottom, left, right] of each band of rows with ink
        for y in range(shot.height):
            row = shot.row(y)
            xs = [x for x in range(shot.width - 20) if sum(row[3 * x:3 * x + 3]) < 300]
            if xs and runs and runs[-1][1] == y - 1:
                runs[-1] = [runs[-1][0], y, min(runs[-1][2], xs[0]), max(runs[-1][3], xs[-1])]
            elif xs:
                runs.append([y, y, xs[0], xs[-1]])
        return shot.width - 20, runs

    def laid_out(a):
        width, runs = lines(a)
        if len(runs) < 2:
            return False
        heading, paragraph = runs[0], runs[1]
        return abs((heading[2] + heading[3]) / 2 - width / 2) < 40 and paragraph[2] < 60
    app.wait_for(laid_out, "a centred heading over a paragraph at the left")
    subprocess.run(["xdotool", "windowclose", str(help_window)], check=True)
    subprocess.run(["xdotool", "windowfocus", "--sync", str(app.window)], check=True)


def no_menu_flags_errors(app):
    if b"_menuFlags" in app.output():
        raise zvdrive.Failure("errors about _menuFlags: %r" % app.output())


STEPS = [
    Step("start", caption_is("Point in English - Zentrova Runtime")),
    Step("entries without flags are enabled",
         [menu_state("Point/Plain", enabled=True, checked=False),
          menu_state("Point/Other", enabled=True, checked=False), no_menu_flags_errors],
         shot=False),
    Step("the help heading alone is centred", help_heading_centred, shot=False),
    Step("Deutsch", [menu("Edit/Language/Deutsch"),
                     caption_is("Punkt auf Deutsch - Zentrova Runtime")]),
    Step("still no errors", no_menu_flags_errors, shot=False),
]

zvdrive.main("languages", STEPS)
