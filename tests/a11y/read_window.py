#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""Uses the window of the process PID over AT-SPI as a screen reader does: finds the folder box by
its label, presses "Browse HEX Manually" through the button's action, hears the folder box's new
name announced, then reads the folder box and its list. Then clicks FLASH, which runs the stand-in
avrdude of the folder AVRDUDE (it takes its time): while it runs, every control reads as unavailable,
and clicks, keys and the controls' actions start nothing; the outcome box takes the keyboard; once it
is closed the controls read as available again and, when the window has the focus back, FLASH has it.
Last it picks the folder named "<b>v2 fw" with the mouse and flashes its image on a stand-in that
fails: the "Flashing Failed" box reads the image's path as it is named, "<b>" and all. Each outcome box
is announced once: one alert that comes into view, as a screen reader hears it, for each box.
Exits non-zero, saying what it read, when the window does not read as it shows.
Usage: read_window.py PID AVRDUDE"""

import os
import subprocess
import sys
import time

import pyatspi
from gi.repository import GLib


def fail(message):
    print(message, file=sys.stderr)
    sys.exit(1)


def serve_events():
    """Hands the events that came in since the last call to their listeners."""
    context = GLib.MainContext.default()
    while context.iteration(False):
        pass


def wait_for(what, probe, seconds=30):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        serve_events()
        found = probe()
        if found:
            return found
        time.sleep(0.1)
    fail(f"no {what} within {seconds} s")


# The title of each alert that came into view, in order: what a screen reader announces of a message box.
alerts = []


def hear_alert(event):
    try:
        if event.detail1 and event.source.getRole() == pyatspi.ROLE_ALERT:
            alerts.append(event.source.name)
    except GLib.Error:
        alerts.append("(an alert gone before it was read)")


def announced_once(title, before):
    """Fails unless the alerts announced since BEFORE of them are exactly one box titled TITLE. Called
    once the box has been closed: the program's events reach this reader in the order it sent them, so
    every announcement of the box has come in by the time its closing has."""
    serve_events()
    if alerts[before:] != [title]:
        fail(f"the {title!r} box was announced as {alerts[before:]}, not once")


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


def top_levels(pid):
    for app in pyatspi.Registry.getDesktop(0):
        if app is not None and app.get_process_id() == pid:
            return [window for window in app if window is not None]
    return []


def states_of(accessible):
    # Read afresh from the program: no event loop runs here to keep a cached state up to date.
    accessible.clearCache()
    return accessible.getState()


def available(accessible):
    states = states_of(accessible)
    return states.contains(pyatspi.STATE_ENABLED) and states.contains(pyatspi.STATE_SENSITIVE)


def unavailable(accessible):
    states = states_of(accessible)
    return not states.contains(pyatspi.STATE_ENABLED) and not states.contains(pyatspi.STATE_SENSITIVE)


def xdotool(*arguments):
    subprocess.run(["xdotool", *arguments], check=True)


def click_at(x, y):
    xdotool("mousemove", str(x), str(y), "click", "1")


def click(accessible):
    x, y, width, height = accessible.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
    click_at(x + width // 2, y + height // 2)


def stand_in_pid(folder):
    try:
        with open(os.path.join(folder, "received"), "rb") as record:
            for field in record.read().split(b"\0"):
                if field.startswith(b"pid="):
                    return int(field[4:])
    except FileNotFoundError:
        pass
    return 0


def running(pid):
    try:
        with open(f"/proc/{pid}/stat") as stat:
            return stat.read().rpartition(")")[2].split()[0] != "Z"
    except FileNotFoundError:
        return False


def outcome_box(pid, title):
    for window in top_levels(pid):
        if window.getRole() == pyatspi.ROLE_ALERT and window.name == title:
            return window
    return None


def flash_takes_no_input(pid, window, controls, folders, images, avrdude):
    not_ready = [name for name, control in controls.items() if not available(control)]
    if not_ready:
        fail(f"before the flash, {not_ready} read as unavailable")
    flash = controls["FLASH"]
    alerts_before = len(alerts)
    click(flash)
    avrdude_pid = wait_for("avrdude's start", lambda: stand_in_pid(avrdude))
    still_available = [name for name, control in controls.items() if not unavailable(control)]
    if still_available:
        fail(f"while avrdude runs, {still_available} do not read as unavailable")

    # As a user and a screen reader would: clicks on each button, keys, and each control's actions.
    for name in ("FLASH", "Refresh COM", "Reload Firmware", "Browse HEX Manually"):
        click(controls[name])
    xdotool("key", "Return", "space", "Tab", "space", "Down")
    for control in controls.values():
        action = control.queryAction()
        for i in range(action.nActions):
            action.doAction(i)
    expanded = [name for name, control in controls.items() if states_of(control).contains(pyatspi.STATE_EXPANDED)]
    if expanded:
        fail(f"while avrdude runs, {expanded} opened their lists")
    if not running(avrdude_pid) or outcome_box(pid, "Success"):
        fail("avrdude ended before the clicks, keys and actions were through")

    box = wait_for("'Success' box", lambda: outcome_box(pid, "Success"))
    buttons = [w for w in descendants(box) if w.getRole() == pyatspi.ROLE_PUSH_BUTTON]
    if [b.name for b in buttons] != ["OK"] or not available(buttons[0]):
        fail(f"the outcome box's buttons {[b.name for b in buttons]} are not one available OK")
    still_available = [name for name, control in controls.items() if not unavailable(control)]
    if still_available:
        fail(f"while the outcome box is open, {still_available} do not read as unavailable")
    xdotool("key", "Return")
    wait_for("controls available again after the box",
             lambda: all(available(control) for control in controls.values()), seconds=10)
    if outcome_box(pid, "Success"):
        fail("the outcome box did not take the Return key")
    announced_once("Success", alerts_before)
    if stand_in_pid(avrdude) != avrdude_pid:
        fail("avrdude ran a second time")
    if folders.name != "(Manual Selection)" or images.name != "manual.hex":
        fail(f"a command ran during the flash: the boxes read {folders.name!r} and {images.name!r}")

    # The window gets the focus back as a user gives it, by a click on a spot without a control.
    x, y, width, height = window.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
    click_at(x + 4, y + height - 4)
    wait_for("the focus on FLASH", lambda: states_of(flash).contains(pyatspi.STATE_FOCUSED), seconds=10)
    return avrdude_pid


def failure_names_the_path_as_named(pid, controls, folders, images, avrdude):
    folder = "<b>v2 fw"
    with open(os.path.join(avrdude, "behaviour"), "w") as behaviour:
        behaviour.write("exit 1\n")
    os.remove(os.path.join(avrdude, "received"))
    # As a user picks a folder: a click opens the box's list, a click on the entry picks it.
    click(folders)
    lists = [child for child in folders if child is not None and child.getRole() == pyatspi.ROLE_LIST]

    def shown_entry():
        for item in lists[0]:
            if item is not None and item.name == folder and states_of(item).contains(pyatspi.STATE_SHOWING):
                return item
        return None

    click(wait_for(f"the entry {folder!r} on screen", shown_entry, seconds=10))
    wait_for(f"the folder box reading {folder!r}", lambda: folders.name == folder and images.name == "fw.hex",
             seconds=10)
    alerts_before = len(alerts)
    click(controls["FLASH"])
    box = wait_for("'Flashing Failed' box", lambda: outcome_box(pid, "Flashing Failed"))
    path = os.path.join(os.path.dirname(avrdude), "firmware", folder, "fw.hex")
    texts = [w.name for w in descendants(box) if w.getRole() == pyatspi.ROLE_LABEL and w.name]
    if not any(f"-Uflash:w:{path}:i" in text and text.endswith("returned non-zero exit status 1.") for text in texts):
        fail(f"the 'Flashing Failed' box reads {texts}, which do not name {path}")
    xdotool("key", "Return")
    wait_for("the 'Flashing Failed' box closed", lambda: not outcome_box(pid, "Flashing Failed"), seconds=10)
    announced_once("Flashing Failed", alerts_before)
    return texts


def main():
    pid = int(sys.argv[1])
    avrdude = sys.argv[2]
    window = wait_for("Tavrelle window on the accessibility bus", lambda: window_of(pid))
    widgets = list(descendants(window))
    boxes = {tuple(labelled_by(w)): w for w in widgets if w.getRole() == pyatspi.ROLE_COMBO_BOX}
    expected_labels = {("COM Port",), ("Firmware Folder",), ("Firmware File",)}
    if set(boxes) != expected_labels:
        fail(f"drop-downs labelled {sorted(boxes)}, not {sorted(expected_labels)}")
    ports, folders, images = (boxes[(label,)] for label in ("COM Port", "Firmware Folder", "Firmware File"))
    if not ports.name.startswith("/dev/pts/"):
        fail(f"the port box reads {ports.name!r}")

    buttons = {}
    for name in ("FLASH", "Refresh COM", "Reload Firmware", "Browse HEX Manually"):
        found = [w for w in widgets if w.getRole() == pyatspi.ROLE_PUSH_BUTTON and w.name == name]
        if len(found) != 1:
            fail(f"{len(found)} buttons named {name!r}")
        buttons[name] = found[0]
    action = buttons["Browse HEX Manually"].queryAction()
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
    pyatspi.Registry.registerEventListener(hear_alert, "object:state-changed:showing")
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
    if entries != ["<b>v2 fw", "Blink", "Other"]:
        fail(f"the folder box lists {entries}")
    print(f"folder box announced {heard}, reads {folders.name!r} and lists {entries}; "
          f"image box reads {images.name!r}")

    controls = dict(buttons, **{"COM Port": ports, "Firmware Folder": folders, "Firmware File": images})
    avrdude_pid = flash_takes_no_input(pid, window, controls, folders, images, avrdude)
    print(f"during the flash (avrdude {avrdude_pid}) {sorted(controls)} read as unavailable and took no "
          "input; after its box they read as available, and FLASH has the focus")
    texts = failure_names_the_path_as_named(pid, controls, folders, images, avrdude)
    print(f"the 'Flashing Failed' box reads {texts}")
    print(f"alerts announced: {alerts}")


main()
