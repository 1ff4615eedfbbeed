# Presses a control of another application through the accessibility bus, as a screen-reader user
# would: the first element named NAME with role ROLE (an AT-SPI role name such as "check box") in
# the application named APPLICATION, found within TIMEOUT seconds. Exits 0 once pressed, 1 when
# no such element turned up.
# Usage: press_accessible.py APPLICATION ROLE NAME [TIMEOUT]
import sys
import time

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi  # noqa: E402

MAX_DEPTH = 40


def find(element, role, name, depth=0):
    if element is None or depth > MAX_DEPTH:
        return None
    try:
        if element.get_role_name() == role and element.get_name() == name:
            return element
        for index in range(element.get_child_count()):
            found = find(element.get_child_at_index(index), role, name, depth + 1)
            if found is not None:
                return found
    except gi.repository.GLib.Error:
        return None
    return None


def press(application, role, name):
    desktop = Atspi.get_desktop(0)
    for index in range(desktop.get_child_count()):
        app = desktop.get_child_at_index(index)
        if app is None or app.get_name() != application:
            continue
        element = find(app, role, name)
        if element is None:
            continue
        actions = element.get_action_iface()
        if actions is not None and actions.get_n_actions() > 0:
            return actions.do_action(0)
    return False


def main():
    application, role, name = sys.argv[1:4]
    deadline = time.monotonic() + (float(sys.argv[4]) if len(sys.argv) > 4 else 20)
    while time.monotonic() < deadline:
        if press(application, role, name):
            return 0
        time.sleep(0.2)
    desktop = Atspi.get_desktop(0)
    seen = [desktop.get_child_at_index(i) for i in range(desktop.get_child_count())]
    names = ", ".join(repr(app.get_name()) for app in seen if app is not None)
    print(f"no {role} named {name!r} in {application}; applications: {names}", file=sys.stderr)
    return 1


if __name__ == "__main__":
    sys.exit(main())
