#!/usr/bin/python3
# A GTK 3 window with the text inputs a user dictates into: a one-line entry with a placeholder,
# a multi-line text view and a search entry. Usage: gtk3_text_window.py TITLE
# Prints "ready" once shown; on each line "report" from stdin prints the fields' contents and the
# entry's selected text as one line of JSON, so a test can read them back without going through
# the accessibility bus.
import json
import sys

import gi

gi.require_version("Gtk", "3.0")
from gi.repository import GLib, Gtk  # noqa: E402

window = Gtk.Window(title=sys.argv[1])
box = Gtk.Box(orientation=Gtk.Orientation.VERTICAL)
entry = Gtk.Entry(placeholder_text="Say something")
area = Gtk.TextView()
search = Gtk.SearchEntry()
for widget in (entry, area, search):
    box.pack_start(widget, False, False, 0)
window.add(box)
window.connect("destroy", Gtk.main_quit)


def report():
    buffer = area.get_buffer()
    fields = {
        "entry": entry.get_text(),
        "area": buffer.get_text(buffer.get_start_iter(), buffer.get_end_iter(), True),
        "search": search.get_text(),
        "entrySelected": entry.get_chars(*entry.get_selection_bounds()) if entry.get_selection_bounds() else "",
    }
    print(json.dumps(fields), flush=True)


def on_stdin(channel, condition):
    line = channel.readline()
    if not line:
        Gtk.main_quit()
        return False
    if line.strip() == "report":
        report()
    return True


GLib.io_add_watch(GLib.IOChannel.unix_new(0), GLib.IO_IN | GLib.IO_HUP, on_stdin)
window.show_all()
GLib.idle_add(lambda: print("ready", flush=True) and False)
Gtk.main()
