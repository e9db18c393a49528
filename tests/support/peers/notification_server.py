#!/usr/bin/python3
"""A desktop notification server on the session bus, for tests.

Usage: notification_server.py LOGFILE
Owns org.freedesktop.Notifications on the bus DBUS_SESSION_BUS_ADDRESS names and
appends one line per Notify call to LOGFILE: "notify APP|SUMMARY|BODY". Writes
"ready" first.
"""
import os
import sys

import dbus
import dbus.service
from dbus.mainloop.glib import DBusGMainLoop
from gi.repository import GLib

log_path = sys.argv[1]


def record(line):
    with open(log_path, "a") as f:
        f.write(line + "\n")


class Notifications(dbus.service.Object):
    def __init__(self, bus):
        super().__init__(bus, "/org/freedesktop/Notifications")
        self.count = 0

    @dbus.service.method("org.freedesktop.Notifications", in_signature="susssasa{sv}i", out_signature="u")
    def Notify(self, app, replaces, icon, summary, body, actions, hints, timeout):
        self.count += 1
        record("notify %s|%s|%s" % (app, summary, body))
        return self.count

    @dbus.service.method("org.freedesktop.Notifications", in_signature="", out_signature="ssss")
    def GetServerInformation(self):
        return ("test-notifications", "zarn", "1", "1.2")


DBusGMainLoop(set_as_default=True)
bus = dbus.bus.BusConnection(os.environ["DBUS_SESSION_BUS_ADDRESS"])
name = dbus.service.BusName("org.freedesktop.Notifications", bus)
server = Notifications(bus)
record("ready")
GLib.MainLoop().run()
