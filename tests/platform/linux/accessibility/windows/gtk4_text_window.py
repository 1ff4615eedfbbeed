#!/usr/bin/python3
# The GTK 4 counterpart of gtk3_text_window.py (GTK 4 speaks to the accessibility bus itself
# rather than through a bridge). Same usage and output.
import json
import sys

import gi

gi.require_version("Gtk", "4.0")
from gi.repository import GLib, Gtk  # noqa: E402

loop = GLib.MainLoop()
window = Gtk.Window(title=sys.argv[1])
box = Gtk.Box(orientation=Gtk.Orientation.VERTICAL)
entry = Gtk.Entry(placeholder_text="Say something")
area = Gtk.TextView()
search = Gtk.SearchEntry()
for widget in (entry, area, search):
    box.append(widget)
window.set_child(box)
window.connect("close-request", lambda *_: loop.quit())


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
        loop.quit()
        return False
    if line.strip() == "report":
        report()
    return True


GLib.io_add_watch(GLib.IOChannel.unix_new(0), GLib.IO_IN | GLib.IO_HUP, on_stdin)
window.present()
GLib.idle_add(lambda: print("ready", flush=True) and False)
loop.run()
