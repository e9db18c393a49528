#!/usr/bin/python3
"""A stand-in for logind's inhibitor service on a private bus.

Usage: fake_login1.py LOGFILE
Owns org.freedesktop.login1 on the bus DBUS_SYSTEM_BUS_ADDRESS names and answers
Manager.Inhibit with the write end of a fresh pipe. Appends one line per event
to LOGFILE: "inhibit WHAT|WHO|WHY|MODE" for each call and "released N" once the
lock of call N is let go (its pipe reads end-of-file). Writes "ready" first.
SIGUSR1 sends Manager.PrepareForSleep(false), the system waking ("woke N"),
SIGUSR2 PrepareForSleep(true), the system going to sleep ("sleeping N").
"""
import os
import signal
import sys

import dbus
import dbus.service
from dbus.mainloop.glib import DBusGMainLoop
from gi.repository import GLib

log_path = sys.argv[1]


def record(line):
    with open(log_path, "a") as f:
        f.write(line + "\n")


class Manager(dbus.service.Object):
    def __init__(self, bus):
        super().__init__(bus, "/org/freedesktop/login1")
        self.count = 0

    @dbus.service.method("org.freedesktop.login1.Manager", in_signature="ssss", out_signature="h")
    def Inhibit(self, what, who, why, mode):
        self.count += 1
        number = self.count
        record("inhibit %s|%s|%s|%s" % (what, who, why, mode))
        read_end, write_end = os.pipe()

        def on_hangup(fd, condition):
            if os.read(fd, 1) == b"":
                record("released %d" % number)
                os.close(fd)
                return False
            return True

        GLib.io_add_watch(read_end, GLib.IO_IN | GLib.IO_HUP, on_hangup)
        handle = dbus.types.UnixFd(write_end)  # keeps a copy of its own until it is sent
        os.close(write_end)
        return handle

    @dbus.service.signal("org.freedesktop.login1.Manager", signature="b")
    def PrepareForSleep(self, start):
        pass


DBusGMainLoop(set_as_default=True)
bus = dbus.bus.BusConnection(os.environ["DBUS_SYSTEM_BUS_ADDRESS"])
name = dbus.service.BusName("org.freedesktop.login1", bus)
manager = Manager(bus)
sleep_signals = {"woke": 0, "sleeping": 0}


def send_prepare_for_sleep(start):
    word = "sleeping" if start else "woke"
    manager.PrepareForSleep(start)
    bus.flush()
    sleep_signals[word] += 1
    record("%s %d" % (word, sleep_signals[word]))
    return True


GLib.unix_signal_add(GLib.PRIORITY_DEFAULT, signal.SIGUSR1, send_prepare_for_sleep, False)
GLib.unix_signal_add(GLib.PRIORITY_DEFAULT, signal.SIGUSR2, send_prepare_for_sleep, True)
record("ready")
GLib.MainLoop().run()
