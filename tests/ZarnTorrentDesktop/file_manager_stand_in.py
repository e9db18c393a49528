#!/usr/bin/python3
"""org.freedesktop.FileManager1 on the session bus: notes each ShowItems and ShowFolders
call (its URIs, one a line) in the file given as argv[1]."""
import sys

import dbus
import dbus.service
from dbus.mainloop.glib import DBusGMainLoop
from gi.repository import GLib

LOG = sys.argv[1]


class FileManager(dbus.service.Object):
    def note(self, method, uris):
        with open(LOG, "a") as f:
            for uri in uris:
                f.write(f"{method} {uri}\n")

    @dbus.service.method("org.freedesktop.FileManager1", in_signature="ass", out_signature="")
    def ShowItems(self, uris, startup_id):
        self.note("ShowItems", uris)

    @dbus.service.method("org.freedesktop.FileManager1", in_signature="ass", out_signature="")
    def ShowFolders(self, uris, startup_id):
        self.note("ShowFolders", uris)

    @dbus.service.method("org.freedesktop.FileManager1", in_signature="ass", out_signature="")
    def ShowItemProperties(self, uris, startup_id):
        self.note("ShowItemProperties", uris)


DBusGMainLoop(set_as_default=True)
bus = dbus.SessionBus()
name = dbus.service.BusName("org.freedesktop.FileManager1", bus)
FileManager(bus, "/org/freedesktop/FileManager1")
open(LOG, "a").close()
GLib.MainLoop().run()
