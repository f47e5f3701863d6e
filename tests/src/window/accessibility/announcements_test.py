#!/usr/bin/python3
# What a screen reader gets of the window, through AT-SPI: the accessible tree (the roles and names of
# the status line, the progress bar, the logo and the button, in reading order) and the announcements
# of a whole update on the demo's virtual instrument, in order, from the connection to the final
# "Update completed successfully.". Run inside a private D-Bus session on a virtual X display:
#   dbus-run-session -- xvfb-run -a announcements_test.py <velmar-kesto4-update-demo> <transcript file>
# The transcript is also written to the file given, for the record.
import os
import subprocess
import sys
import time

import pyatspi
from gi.repository import GLib

PROGRAM = sys.argv[1]
TRANSCRIPT = sys.argv[2] if len(sys.argv) > 2 else None
# The whole run is bounded: a window that never finishes fails instead of holding up the tests.
DEADLINE_SECONDS = 120

# The first text ("Please connect your Velmar Kesto 4 to the USB port.") is set before the window is
# shown; a screen reader reads it with the window. Every later change is announced.
EXPECTED_ANNOUNCEMENTS = [
    "Your current OS is v1.43, build 12.",
    "Rebooting to update mode...",
    "Freeing space for update...",
    "Sending update...",
    "Restarting...",
    "Waiting for reboot to complete...",
    "Update completed successfully.",
]

lines = []
heard = []
failures = []


def say(text):
    lines.append(text)
    print(text, flush=True)


def find_application(pid):
    desktop = pyatspi.Registry.getDesktop(0)
    for app in desktop:
        if app is not None and app.get_process_id() == pid:
            return app
    return None


def walk(node, depth=0):
    """Yields (depth, node) for the node and its descendants, in the tree's order."""
    yield depth, node
    for child in node:
        if child is not None:
            yield from walk(child, depth + 1)


def described(node):
    role = node.getRoleName()
    text = f"{role} \"{node.name}\""
    if node.getRole() == pyatspi.ROLE_PROGRESS_BAR:
        try:
            text += f" value {node.queryValue().currentValue:g}"
        except NotImplementedError:
            text += " (no value)"
    return text


def check_tree(app):
    say("---- accessible tree")
    seen = []
    for depth, node in walk(app):
        if node.getRole() in (pyatspi.ROLE_FILLER, pyatspi.ROLE_PANEL) and not node.name:
            continue
        say("  " * depth + described(node))
        seen.append(node)
    roles = [(node.getRole(), node.name) for node in seen]
    def first(role, name=None):
        for index, (r, n) in enumerate(roles):
            if r == role and (name is None or n == name):
                return index
        return None
    logo = first(pyatspi.ROLE_ICON, "Orvane logo")
    if logo is None:
        logo = first(pyatspi.ROLE_IMAGE, "Orvane logo")
    bar = first(pyatspi.ROLE_PROGRESS_BAR, "Update progress")
    status = first(pyatspi.ROLE_LABEL, "Your current OS is v1.43, build 12.")
    button = first(pyatspi.ROLE_PUSH_BUTTON, "Update")
    for what, index in (("the logo named \"Orvane logo\"", logo),
                        ("the progress bar named \"Update progress\"", bar),
                        ("the status line", status), ("the Update button", button)):
        if index is None:
            failures.append(f"the tree has no {what}")
    if None not in (logo, bar, status, button) and not logo < bar < status < button:
        failures.append("the controls are not in reading order (logo, progress bar, status line, button)")
    return seen[button] if button is not None else None


def main():
    env = dict(os.environ)
    env.pop("NO_AT_BRIDGE", None)
    env["LANGUAGE"] = "C"
    env["GTK_A11Y"] = "atspi"

    def on_announcement(event):
        text = str(event.any_data)
        heard.append(text)
        say(f"announcement from {event.source.getRoleName()}: {text}")

    pyatspi.Registry.registerEventListener(on_announcement, "object:announcement")
    log = open(os.devnull, "w")
    process = subprocess.Popen([PROGRAM], env=env, stderr=log)
    started = time.monotonic()
    state = {"button": None, "pressed": False}

    def step():
        if time.monotonic() - started > DEADLINE_SECONDS:
            failures.append("timed out")
            pyatspi.Registry.stop()
            return False
        if process.poll() is not None and not state["pressed"]:
            failures.append(f"the program ended early with status {process.returncode}")
            pyatspi.Registry.stop()
            return False
        if state["button"] is None:
            app = find_application(process.pid)
            if app is None:
                return True
            # The tree is read once the instrument's versions are known and the button is enabled.
            if "Your current OS is v1.43, build 12." not in heard:
                return True
            state["button"] = check_tree(app)
            if state["button"] is None:
                pyatspi.Registry.stop()
                return False
        if not state["pressed"]:
            states = state["button"].getState()
            if not states.contains(pyatspi.STATE_SENSITIVE):
                return True
            say("---- pressing Update")
            state["button"].queryAction().doAction(0)
            state["pressed"] = True
            return True
        if heard and heard[-1] == "Update completed successfully.":
            pyatspi.Registry.stop()
            return False
        if any(text.startswith("ERROR") for text in heard):
            failures.append("the update reported an error")
            pyatspi.Registry.stop()
            return False
        return True

    GLib.timeout_add(100, step)
    say("---- announcements")
    pyatspi.Registry.start()
    process.terminate()
    try:
        process.wait(timeout=10)
    except subprocess.TimeoutExpired:
        process.kill()

    # Every step in order; a step may be announced more than once (the same text set again).
    distinct = [text for i, text in enumerate(heard) if i == 0 or heard[i - 1] != text]
    if distinct != EXPECTED_ANNOUNCEMENTS:
        failures.append("the announcements were not the update's steps in order:\n  expected "
                        + repr(EXPECTED_ANNOUNCEMENTS) + "\n  heard    " + repr(distinct))
    if TRANSCRIPT:
        with open(TRANSCRIPT, "w") as out:
            out.write("\n".join(lines) + "\n")
    for failure in failures:
        print("FAILED: " + failure, file=sys.stderr)
    return 1 if failures else 0


sys.exit(main())
