#!/usr/bin/python3
"""Performs an object's accessible action as a screen reader does: the action named ACTION
(default "Press") of the first (or, given "last", the last) showing object of one application
on the session's AT-SPI bus with the given role and name. Exits 1 when there is no such object
or action. Usage: atspi_action.py APPLICATION_NAME ROLE NAME [ACTION] [last]"""
import sys

from atspi_find import find_in_application


app_name, role, name = sys.argv[1:4]
rest = sys.argv[4:]
last = "last" in rest
wanted = next((word for word in rest if word != "last"), "Press")
target = find_in_application(app_name, role, name, showing_only=True, last=last)
if target is not None:
    actions = target.queryAction()
    for n in range(actions.nActions):
        if actions.getName(n).lower() == wanted.lower():
            actions.doAction(n)
            sys.exit(0)
sys.exit(1)
