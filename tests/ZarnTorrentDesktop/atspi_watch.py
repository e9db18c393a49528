#!/usr/bin/python3
"""Watches one object of an application on the session's AT-SPI bus, found by role and name:
something shown for a few seconds is missed by whole tree walks, which take longer than that on
a loaded machine. Prints "ready" once the object is found, then "seen" as soon as it holds what
is awaited; exits 1 when the object is never found or the bound passes first.
Awaited, either:
  --name NAME  its name becomes NAME (the object is looked for among shown ones);
  --shown      it shows after a moment hidden;
  --shown-as AWAITED_NAME  it shows named AWAITED_NAME (one toast object telling message
               after message: found by the message it holds, shown or not).
Usage: atspi_watch.py APPLICATION_NAME ROLE NAME SECONDS (--name AWAITED_NAME | --shown | --shown-as AWAITED_NAME)"""
import sys
import time

import pyatspi

from atspi_find import find_in_application


app_name, role, name, seconds, mode = sys.argv[1:6]
awaited = sys.argv[6] if mode == "--name" else None
shown_as = sys.argv[6] if mode == "--shown-as" else None
end = time.monotonic() + float(seconds)

node = None
while node is None and time.monotonic() < end:
    node = find_in_application(app_name, role, name, showing_only=awaited is not None)
if node is None:
    sys.exit(1)
print("ready", flush=True)
hidden = False
while time.monotonic() < end:
    try:
        if awaited is not None:
            seen = node.name == awaited
        elif shown_as is not None:
            seen = node.name == shown_as and node.getState().contains(pyatspi.STATE_SHOWING)
        else:
            showing = node.getState().contains(pyatspi.STATE_SHOWING)
            seen = showing and hidden
            hidden = hidden or not showing
    except Exception:  # gone while read
        sys.exit(1)
    if seen:
        print("seen", flush=True)
        sys.exit(0)
    time.sleep(0.02)
sys.exit(1)
