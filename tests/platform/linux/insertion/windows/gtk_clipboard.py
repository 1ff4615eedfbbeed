#!/usr/bin/python3
"""Another application's use of the clipboard, through GTK 3.

Usage:
  gtk_clipboard.py own TYPE=FILE...  owns the clipboard with each TYPE's bytes read from FILE,
                                     prints "ready", and keeps it until stdin closes
  gtk_clipboard.py read TYPE         writes the bytes offered as TYPE to stdout; status 1 if none
  gtk_clipboard.py types             prints the offered types, one a line
"""
import sys

import gi

gi.require_version("Gtk", "3.0")
gi.require_version("Gdk", "3.0")
from gi.repository import Gdk, GLib, Gtk  # noqa: E402

Gtk.init([])
clipboard = Gtk.Clipboard.get(Gdk.SELECTION_CLIPBOARD)


def own(pairs):
    contents = {}
    for pair in pairs:
        name, path = pair.split("=", 1)
        with open(path, "rb") as file:
            contents[name] = file.read()
    owner = Gtk.Invisible()
    owner.realize()

    def serve(widget, selection, info, time):
        target = selection.get_target().name()
        if target in contents:
            selection.set(selection.get_target(), 8, contents[target])

    owner.connect("selection-get", serve)
    if not Gtk.selection_owner_set(owner, Gdk.SELECTION_CLIPBOARD, Gdk.CURRENT_TIME):
        sys.exit(1)
    for name in contents:
        Gtk.selection_add_target(owner, Gdk.SELECTION_CLIPBOARD, Gdk.Atom.intern(name, False), 0)
    loop = GLib.MainLoop()
    GLib.io_add_watch(sys.stdin.fileno(), GLib.IO_IN | GLib.IO_HUP,
                      lambda *unused: loop.quit() if not sys.stdin.readline() else True)
    print("ready", flush=True)
    loop.run()


def read(name):
    data = clipboard.wait_for_contents(Gdk.Atom.intern(name, False))
    if data is None or data.get_length() < 0:
        sys.exit(1)
    sys.stdout.buffer.write(data.get_data())


def types():
    found, atoms = clipboard.wait_for_targets()
    for atom in atoms if found else []:
        print(atom.name())


if sys.argv[1] == "own":
    own(sys.argv[2:])
elif sys.argv[1] == "read":
    read(sys.argv[2])
else:
    types()
