#!/usr/bin/python3
"""Prints the screen centre "X Y" of the first (or, given "last", the last) showing object of one application on the
session's AT-SPI bus with the given role and name, for a real click there. Exits 1 when
there is none. Usage: atspi_locate.py APPLICATION_NAME ROLE NAME [last]"""
import sys

import pyatspi

from atspi_find import find_in_application


app_name, role, name = sys.argv[1:4]
last = sys.argv[4:5] == ["last"]
target = find_in_application(app_name, role, name, showing_only=True, last=last)
if target is not None:
    box = target.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
    print(box.x + box.width // 2, box.y + box.height // 2)
    sys.exit(0)
sys.exit(1)
