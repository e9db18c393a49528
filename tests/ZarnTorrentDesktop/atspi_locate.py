#!/usr/bin/python3
"""Prints the screen centre "X Y" of the first showing object of one application on the
session's AT-SPI bus with the given role and name, for a real click there. Exits 1 when
there is none. Usage: atspi_press.py APPLICATION_NAME ROLE NAME"""
import sys

import pyatspi


def find(node, role, name, depth=0):
    if node is None or depth > 60:
        return None
    try:
        if node.getRoleName() == role and node.name == name and node.getState().contains(pyatspi.STATE_SHOWING):
            return node
        for i in range(node.childCount):
            hit = find(node.getChildAtIndex(i), role, name, depth + 1)
            if hit is not None:
                return hit
    except Exception:  # an object that went away while read
        pass
    return None


app_name, role, name = sys.argv[1:4]
desktop = pyatspi.Registry.getDesktop(0)
for i in range(desktop.childCount):
    app = desktop.getChildAtIndex(i)
    if app is not None and app.name == app_name:
        target = find(app, role, name)
        if target is not None:
            box = target.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
            print(box.x + box.width // 2, box.y + box.height // 2)
            sys.exit(0)
sys.exit(1)
