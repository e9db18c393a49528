#!/usr/bin/python3
"""Gives keyboard focus to an object of one application on the session's AT-SPI bus with the
given role and name, as a screen reader's "move focus here" does; the object may lie outside
the visible part of a scrolled page. Exits 1 when none takes focus.
Usage: atspi_focus.py APPLICATION_NAME ROLE NAME"""
import sys

import pyatspi


def find(node, role, name, depth=0, hits=None):
    """The objects of that role and name under node, in tree order."""
    hits = [] if hits is None else hits
    if node is None or depth > 60:
        return hits
    try:
        if node.getRoleName() == role and node.name == name:
            hits.append(node)
        for i in range(node.childCount):
            find(node.getChildAtIndex(i), role, name, depth + 1, hits)
    except Exception:  # an object that went away while read
        pass
    return hits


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
