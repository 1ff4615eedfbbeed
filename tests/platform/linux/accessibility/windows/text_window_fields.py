# What the GTK test windows share: their fields, and how they tell the test they are shown and
# what the fields hold. `serve` prints "ready" once the main loop runs; on each line "report" from stdin prints the
# fields' contents and the entry's selected text as one line of JSON, so a test can read them back
# without going through the accessibility bus; quits at the end of stdin.
import json

from gi.repository import GLib


def make_fields(Gtk):
    """The fields, for the toolkit version `Gtk` (their constructors agree across GTK 3 and 4):
    a one-line entry with a placeholder, a multi-line text view and a search entry."""
    return Gtk.Entry(placeholder_text="Say something"), Gtk.TextView(), Gtk.SearchEntry()


def report(entry, area, search):
    buffer = area.get_buffer()
    bounds = entry.get_selection_bounds()
    fields = {
        "entry": entry.get_text(),
        "area": buffer.get_text(buffer.get_start_iter(), buffer.get_end_iter(), True),
        "search": search.get_text(),
        "entrySelected": entry.get_chars(*bounds) if bounds else "",
    }
    print(json.dumps(fields), flush=True)


def serve(entry, area, search, quit):
    def on_stdin(channel, condition):
        line = channel.readline()
        if not line:
            quit()
            return False
        if line.strip() == "report":
            report(entry, area, search)
        return True

    GLib.io_add_watch(GLib.IOChannel.unix_new(0), GLib.IO_IN | GLib.IO_HUP, on_stdin)
    GLib.idle_add(lambda: print("ready", flush=True) and False)
