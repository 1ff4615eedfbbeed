#!/usr/bin/python3
"""A window with one text field, for GTK 3 or GTK 4: the application a user dictates into.

Usage: gtk_text_field_window.py 3|4 TITLE
Prints "ready" once shown. Each line read on stdin is answered with the field's text as a JSON
string on one line; end of input closes the window.
"""
import json
import sys

import gi

version = sys.argv[1]
gi.require_version("Gtk", version + ".0")
from gi.repository import GLib, Gtk  # noqa: E402

sys.stdout.reconfigure(encoding="utf-8")
entry = Gtk.Entry()
loop = GLib.MainLoop()


def answer(source, condition):
    line = sys.stdin.readline()
    if not line:
        loop.quit()
        return False
    print(json.dumps(entry.get_text()), flush=True)
    return True


def announce():
    print("ready", flush=True)
    return False


if version == "3":
    Gtk.init([])
    window = Gtk.Window(title=sys.argv[2])
    window.add(entry)
    window.show_all()
else:
    Gtk.init()
    window = Gtk.Window(title=sys.argv[2])
    window.set_child(entry)
    window.present()
window.set_default_size(300, 60)
entry.grab_focus()
GLib.io_add_watch(sys.stdin.fileno(), GLib.IO_IN | GLib.IO_HUP, answer)
GLib.idle_add(announce)
loop.run()
