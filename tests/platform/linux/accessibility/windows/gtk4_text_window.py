#!/usr/bin/python3
# The GTK 4 counterpart of gtk3_text_window.py (GTK 4 speaks to the accessibility bus itself
# rather than through a bridge). Same usage and protocol.
import sys

import gi

gi.require_version("Gtk", "4.0")
from gi.repository import GLib, Gtk  # noqa: E402

from text_window_fields import make_fields, serve  # noqa: E402

loop = GLib.MainLoop()
window = Gtk.Window(title=sys.argv[1])
box = Gtk.Box(orientation=Gtk.Orientation.VERTICAL)
entry, area, search = make_fields(Gtk)
for widget in (entry, area, search):
    box.append(widget)
window.set_child(box)
window.connect("close-request", lambda *_: loop.quit())
window.present()
serve(entry, area, search, loop.quit)
loop.run()
