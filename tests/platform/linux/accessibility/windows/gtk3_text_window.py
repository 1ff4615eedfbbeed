#!/usr/bin/python3
# A GTK 3 window with the text inputs a user dictates into. Usage: gtk3_text_window.py TITLE;
# its fields, and how it talks to the test, are in text_window_fields.py.
import sys

import gi

gi.require_version("Gtk", "3.0")
from gi.repository import Gtk  # noqa: E402

from text_window_fields import make_fields, serve  # noqa: E402

window = Gtk.Window(title=sys.argv[1])
box = Gtk.Box(orientation=Gtk.Orientation.VERTICAL)
entry, area, search = make_fields(Gtk)
for widget in (entry, area, search):
    box.pack_start(widget, False, False, 0)
window.add(box)
window.connect("destroy", Gtk.main_quit)
window.show_all()
serve(entry, area, search, Gtk.main_quit)
Gtk.main()
