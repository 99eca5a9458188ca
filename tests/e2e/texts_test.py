#!/usr/bin/env python3
"""Texts in the packed program (tests/e2e/texts.zv): a text without a font
option is drawn in the figure font, the same pixels as the word in that
font named explicitly; with the figure font of the settings (the
preferences' choice of an earlier run) it follows that font."""
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import zvdrive  # noqa: E402
from zvdrive import Step  # noqa: E402

# Where texts.zv puts its three words: without a font option, in an
# 11-pixel Arial, in a 20-pixel DejaVu Serif.
WORDS = [(0.5, 0.5), (1.5, 0.5), (2.5, 0.5)]


def word(app, shot, k):
    """The dark pixels of word k, cut to their box, as rows of bytes."""
    frame = app.geometry()["frame"]
    px, py = app.where(*WORDS[k])
    x0, x1 = px - frame[0] - 60, px - frame[0] + 60
    y0, y1 = py - frame[1] - 20, py - frame[1] + 20
    dark = [(x, y) for y in range(y0, y1) for x in range(x0, x1)
            if sum(shot.rgb[3 * (y * shot.width + x):3 * (y * shot.width + x) + 3]) < 300]
    if not dark:
        raise zvdrive.Failure("word %d is not drawn" % k)
    left, right = min(x for x, _ in dark), max(x for x, _ in dark)
    top, bottom = min(y for _, y in dark), max(y for _, y in dark)
    return [shot.rgb[3 * (y * shot.width + left):3 * (y * shot.width + right + 1)]
            for y in range(top, bottom + 1)]


def drawn_alike(a, b, what):
    def check(app):
        def same(app):
            shot = app.screenshot()
            return word(app, shot, a) == word(app, shot, b)
        app.wait_for(same, what)
    return check


STEPS = [
    Step("start", drawn_alike(0, 1, "the word without a font to be drawn in the figure font")),
]
FIGURE_FONT_STEPS = [
    Step("start", drawn_alike(0, 2, "the word without a font to be drawn in the saved figure font")),
]

if __name__ == "__main__":
    if zvdrive.option("--variant") == "figure-font":
        zvdrive.main("texts_figure_font", FIGURE_FONT_STEPS,
                     settings={"FigFontName": "DejaVu Serif", "FigFontSize": -20})
    else:
        zvdrive.main("texts", STEPS)
