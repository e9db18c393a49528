#!/usr/bin/python3
"""Prints the text held by the first showing object of one application on the session's
AT-SPI bus with the given role and name (a field's content, as a screen reader reads it).
Exits 1 when there is no such object. Usage: atspi_text.py APPLICATION_NAME ROLE NAME"""
import sys

from atspi_find import find_in_application


target = find_in_application(*sys.argv[1:4], showing_only=True)
if target is None:
    sys.exit(1)
text = target.queryText()
sys.stdout.write(text.getText(0, text.characterCount))
