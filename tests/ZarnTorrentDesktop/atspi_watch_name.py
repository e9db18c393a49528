#!/usr/bin/python3
"""Watches one showing object of an application on the session's AT-SPI bus, found by role and
name, for a moment when its name is another: a label shown for a few seconds is missed by whole
tree walks, which take longer than that on a loaded machine. Prints "ready" once the object is
found, then "seen" as soon as its name is the awaited one; exits 1 when the object never shows
or the bound passes first.
Usage: atspi_watch_name.py APPLICATION_NAME ROLE NAME AWAITED_NAME SECONDS"""
import sys
import time

from atspi_find import find_in_application


app_name, role, name, awaited, seconds = sys.argv[1:6]
end = time.monotonic() + float(seconds)

node = None
while node is None and time.monotonic() < end:
    node = find_in_application(app_name, role, name, showing_only=True)
if node is None:
    sys.exit(1)
print("ready", flush=True)
while time.monotonic() < end:
    try:
        if node.name == awaited:
            print("seen", flush=True)
            sys.exit(0)
    except Exception:  # gone while read
        sys.exit(1)
    time.sleep(0.02)
sys.exit(1)
