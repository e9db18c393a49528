#!/usr/bin/python3
"""Prints the accessible role, name and description of every object of the application named
in argv[1], one JSON object a line, as assistive technology reads them over AT-SPI. Given
"--showing" after the name, only the objects showing: a hidden object's children are not
walked (a page or sheet made once and hidden since holds hundreds, each read costs a bus
round trip)."""
import json
import sys

import pyatspi


SHOWING_ONLY = sys.argv[2:3] == ["--showing"]


def walk(node, depth=0):
    if node is None or depth > 60:
        return
    try:
        states = node.getState()
        showing = states.contains(pyatspi.STATE_SHOWING)
        if SHOWING_ONLY and not showing and depth > 0:
            return
        box = None
        try:
            extents = node.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
            box = [extents.x, extents.y, extents.width, extents.height]
        except Exception:
            pass
        print(json.dumps({"role": node.getRoleName(), "name": node.name, "description": node.description or "",
                          "showing": showing, "box": box,
                          "sensitive": states.contains(pyatspi.STATE_SENSITIVE)}))
        for i in range(node.childCount):
            walk(node.getChildAtIndex(i), depth + 1)
    except Exception:  # an object that went away while read
        return


desktop = pyatspi.Registry.getDesktop(0)
for i in range(desktop.childCount):
    app = desktop.getChildAtIndex(i)
    if app is not None and app.name == sys.argv[1]:
        walk(app)
