#!/usr/bin/env python3
"""Titles and versions in language blocks that stand after the figures and
menus (tests/e2e/language_titles.zv): the caption and the About box show
the current language's title and version, and a language without a title
shows the one declared outside the blocks."""
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import zvdrive  # noqa: E402
from zvdrive import Step, caption_is, key, menu  # noqa: E402

ABOUT = "About This Application"

STEPS = [
    Step("start", caption_is("Stamps in English - Zentrova Runtime"), shot=False),
    Step("about in English", menu("Help/About This Application..."), window=ABOUT),
    Step("about closed", key("Escape"), shot=False),
    Step("Deutsch", [menu("Edit/Language/Deutsch"),
                     caption_is("Stempel auf Deutsch - Zentrova Runtime")], shot=False),
    Step("about auf Deutsch", menu("Help/About This Application..."), window=ABOUT),
    Step("about closed again", key("Escape"), shot=False),
    Step("Esperanto has no title", [menu("Edit/Language/Esperanto"),
                                    caption_is("Stamps - Zentrova Runtime")], shot=False),
]

zvdrive.main("language_titles", STEPS)
