#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""Uses the window of the process PID over AT-SPI as a screen reader does: finds the folder box by
its label, presses "Browse HEX Manually" through the button's action, hears the folder box's new
name announced, then reads the folder box and its list. Exits non-zero, saying what it read, when
the window does not read as it shows."""

import os
import sys
import time

import pyatspi
from gi.repository import GLib


def fail(message):
    print(message, file=sys.stderr)
    sys.exit(1)


def wait_for(what, probe, seconds=30):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        found = probe()
        if found:
            return found
        time.sleep(0.1)
    fail(f"no {what} within {seconds} s")


def descendants(accessible):
    for child in accessible:
        if child is not None:
            yield child
            yield from descendants(child)


def window_of(pid):
    try:
        os.kill(pid, 0)
    except ProcessLookupError:
        fail("the program ended before its window came on the accessibility bus")
    for app in pyatspi.Registry.getDesktop(0):
        if app is not None and app.get_process_id() == pid:
            for frame in app:
                if frame is not None and frame.name == "Tavrelle":
                    return frame
    return None


def labelled_by(accessible):
    for relation in accessible.getRelationSet():
        if relation.getRelationType() == pyatspi.RELATION_LABELLED_BY:
            return [relation.getTarget(i).name for i in range(relation.getNTargets())]
    return []


def main():
    pid = int(sys.argv[1])
    window = wait_for("Tavrelle window on the accessibility bus", lambda: window_of(pid))
    widgets = list(descendants(window))
    boxes = {tuple(labelled_by(w)): w for w in widgets if w.getRole() == pyatspi.ROLE_COMBO_BOX}
    expected_labels = {("COM Port",), ("Firmware Folder",), ("Firmware File",)}
    if set(boxes) != expected_labels:
        fail(f"drop-downs labelled {sorted(boxes)}, not {sorted(expected_labels)}")
    ports, folders, images = (boxes[(label,)] for label in ("COM Port", "Firmware Folder", "Firmware File"))
    if ports.name != "/dev/ttyUSB0":
        fail(f"the port box reads {ports.name!r}")

    browse = [w for w in widgets if w.getRole() == pyatspi.ROLE_PUSH_BUTTON and w.name == "Browse HEX Manually"]
    if len(browse) != 1:
        fail(f"{len(browse)} buttons named 'Browse HEX Manually'")
    action = browse[0].queryAction()
    names = [action.getName(i) for i in range(action.nActions)]
    if "Press" not in names:
        fail(f"the button's actions are {names}")
    heard = []

    def hear(event):
        if (event.type == "object:property-change:accessible-name" and
                event.source.getRole() == pyatspi.ROLE_COMBO_BOX and
                labelled_by(event.source) == ["Firmware Folder"]):
            heard.append(event.any_data)

    def press():
        action.doAction(names.index("Press"))
        return False

    deadline = time.monotonic() + 10

    def until_heard():
        if "(Manual Selection)" in heard or time.monotonic() > deadline:
            pyatspi.Registry.stop()
            return False
        return True

    # As a screen reader does, for Qt's bridge tells a combo box's new text only to listeners of
    # value changes, as a change of its name.
    pyatspi.Registry.registerEventListener(hear, "object:property-change:accessible-name", "object:value-changed")
    GLib.idle_add(press)
    GLib.timeout_add(50, until_heard)
    pyatspi.Registry.start()
    if "(Manual Selection)" not in heard:
        fail(f"the folder box announced {heard}, not '(Manual Selection)', within 10 s")
    if folders.name != "(Manual Selection)":
        fail(f"the folder box reads {folders.name!r}")
    if images.name != "manual.hex":
        fail(f"the image box reads {images.name!r}")
    lists = [child for child in folders if child is not None and child.getRole() == pyatspi.ROLE_LIST]
    if len(lists) != 1:
        fail(f"the folder box has {len(lists)} lists")
    entries = [item.name for item in lists[0]]
    if entries != ["Blink", "Other"]:
        fail(f"the folder box lists {entries}")
    print(f"folder box announced {heard}, reads {folders.name!r} and lists {entries}; "
          f"image box reads {images.name!r}")


main()
