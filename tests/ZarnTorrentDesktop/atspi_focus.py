#!/usr/bin/python3
"""Gives keyboard focus to an object of one application on the session's AT-SPI bus with the
given role and name, as a screen reader's "move focus here" does; the object may lie outside
the visible part of a scrolled page. Exits 1 when none takes focus.
Usage: atspi_focus.py APPLICATION_NAME ROLE NAME"""
import sys

import pyatspi

from atspi_find import find


app_name, role, name = sys.argv[1:4]
desktop = pyatspi.Registry.getDesktop(0)
for i in range(desktop.childCount):
    app = desktop.getChildAtIndex(i)
    if app is not None and app.name == app_name:
        hits = find(app, role, name)
        # One already on screen first; one scrolled out of view is neither showing nor visible.
        hits.sort(key=lambda hit: not hit.getState().contains(pyatspi.STATE_SHOWING))
        for hit in hits:
            try:
                if hit.queryComponent().grabFocus():
                    sys.exit(0)
            except Exception:  # gone while read
                pass
sys.exit(1)
