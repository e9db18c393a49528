#!/usr/bin/python3
"""Watches one object of an application on the session's AT-SPI bus, found by role and name,
for a moment when it is shown after having been hidden: a message shown for a few seconds is
missed by whole tree walks, which take longer than that on a loaded machine. Prints "ready" once
the object is found, then "seen" as soon as it shows after a moment hidden; exits 1 when the
object is never found or the bound passes first.
Usage: atspi_watch_shown.py APPLICATION_NAME ROLE NAME SECONDS"""
import sys
import time

import pyatspi

from atspi_find import find_in_application


app_name, role, name, seconds = sys.argv[1:5]
end = time.monotonic() + float(seconds)

node = None
while node is None and time.monotonic() < end:
    node = find_in_application(app_name, role, name)
if node is None:
    sys.exit(1)
print("ready", flush=True)
hidden = False
while time.monotonic() < end:
    try:
        showing = node.getState().contains(pyatspi.STATE_SHOWING)
    except Exception:  # gone while read
        sys.exit(1)
    if showing and hidden:
        print("seen", flush=True)
        sys.exit(0)
    hidden = hidden or not showing
    time.sleep(0.02)
sys.exit(1)
