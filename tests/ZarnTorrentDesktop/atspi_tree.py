#!/usr/bin/python3
"""Prints the accessible tree of one application on the session's AT-SPI bus, one
"role<TAB>name<TAB>showing" line per object (depth-first, with the depth as indent). Usage:
atspi_tree.py APPLICATION_NAME"""
import sys

import pyatspi


def walk(node, depth, out, limit=4000):
    if node is None or len(out) >= limit:
        return
    try:
        showing = node.getState().contains(pyatspi.STATE_SHOWING)
        out.append("  " * depth + node.getRoleName() + "\t" + (node.name or "") + "\t" + ("showing" if showing else ""))
        for i in range(node.childCount):
            walk(node.getChildAtIndex(i), depth + 1, out, limit)
    except Exception:  # an object that went away while read
        pass


lines = []
desktop = pyatspi.Registry.getDesktop(0)
for i in range(desktop.childCount):
    app = desktop.getChildAtIndex(i)
    if app is not None and app.name == sys.argv[1]:
        walk(app, 0, lines)
print("\n".join(lines))
