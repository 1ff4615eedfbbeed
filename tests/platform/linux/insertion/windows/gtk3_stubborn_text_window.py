#!/usr/bin/python3
# The accessibility tests' GTK 3 text window, but its entry refuses every insertion, typed, pasted
# or written through the accessibility bus, as a field whose filter lets nothing through does.
# Usage: gtk3_stubborn_text_window.py TITLE; it talks to the test as that window does.
import os
import runpy
import sys

windows = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "accessibility",
                       "windows")
sys.path.insert(0, windows)
import text_window_fields  # noqa: E402

make_fields = text_window_fields.make_fields


def make_stubborn_fields(Gtk):
    entry, area, search = make_fields(Gtk)
    entry.connect("insert-text",
                  lambda editable, *unused: editable.stop_emission_by_name("insert-text"))
    return entry, area, search


text_window_fields.make_fields = make_stubborn_fields
runpy.run_path(os.path.join(windows, "gtk3_text_window.py"), run_name="__main__")
