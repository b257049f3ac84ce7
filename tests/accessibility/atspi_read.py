#!/usr/bin/python3
"""The real program read the way a screen reader reads it: through AT-SPI.

    atspi_read.py PROGRAM

Run on a private D-Bus session bus (dbus-run-session, which starts the accessibility bus on
demand) under the virtual microscope and an X server. Switches accessibility on as a screen reader
does, starts PROGRAM with a fresh home folder and checks, through the accessibility tree only:
the notice after the automatic connection and the event that announced it, a camera-panel field
with its label and the device's value (and a value written back to the device), and the view
bar's and the measurement window's objective lists with their labels. Exits 0 when all hold.
"""
import os
import subprocess
import sys
import tempfile
import time

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Gio, GLib  # noqa: E402
import pyatspi  # noqa: E402

# Generous: on two busy cores the program may take this long to start and connect; nothing is
# measured against it, it only ends a run that would otherwise hang.
PATIENCE = 90.0
READY = "Микроскоп готов. Сделайте первое открытие!"
NOTICE = "Сообщение приложения"


class Failure(Exception):
    pass


def pump():
    context = GLib.MainContext.default()
    while context.iteration(False):
        pass


def wait_for(what, probe, patience=PATIENCE):
    """Runs the event loop until probe() gives something true; AT-SPI errors of objects that
    come and go count as 'not yet'."""
    deadline = time.monotonic() + patience
    last = None
    while time.monotonic() < deadline:
        pump()
        try:
            found = probe()
            if found:
                return found
        except (GLib.Error, LookupError, RuntimeError) as error:
            last = error
        time.sleep(0.05)
    raise Failure("waited in vain for %s%s" % (what, " (%s)" % last if last else ""))


def find(root, role, name=None, test=None):
    def match(node):
        return (node is not None and node.getRole() == role and
                (name is None or node.name == name) and (test is None or test(node)))
    return pyatspi.findDescendant(root, match, True)


def showing(node):
    return node.getState().contains(pyatspi.STATE_SHOWING)


def labels(node):
    """The names of the labels a screen reader reads before the field."""
    names = []
    for relation in node.getRelationSet():
        if relation.getRelationType() == pyatspi.RELATION_LABELLED_BY:
            names += [relation.getTarget(i).name for i in range(relation.getNTargets())]
    return names


def act(node, *names):
    action = node.queryAction()
    for i in range(action.nActions):
        if action.getName(i) in names:
            action.doAction(i)
            return
    raise Failure("%s %r offers none of %s" % (node.getRoleName(), node.name, names))


def device_control(name):
    node = os.environ["VIRTUAL_MICROSCOPE"]
    out = subprocess.run(["v4l2-ctl", "-d", node, "--get-ctrl", name], check=True,
                         capture_output=True, text=True).stdout
    return int(out.split(":")[1])


def set_device_control(name, value):
    node = os.environ["VIRTUAL_MICROSCOPE"]
    subprocess.run(["v4l2-ctl", "-d", node, "--set-ctrl", "%s=%d" % (name, value)], check=True)


def switch_accessibility_on():
    """What a screen reader does when it starts: accessibility is on for every program that
    starts afterwards."""
    bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
    bus.call_sync("org.a11y.Bus", "/org/a11y/bus", "org.freedesktop.DBus.Properties", "Set",
                  GLib.Variant("(ssv)", ("org.a11y.Status", "IsEnabled", GLib.Variant("b", True))),
                  None, Gio.DBusCallFlags.NONE, -1, None)


def check(program):
    switch_accessibility_on()
    notices = []

    def heard(event):
        if event.source is not None and event.source.name == NOTICE:
            notices.append(event.source.description)

    # Listening before the program starts, as a screen reader does: the program learns of the
    # listener when it joins the bus and sends the events.
    pyatspi.Registry.registerEventListener(heard, "object:property-change:accessible-description")

    with tempfile.TemporaryDirectory(prefix="tessa-atspi-") as home:
        run(program, home, notices)


def run(program, home, notices):
    env = dict(os.environ, HOME=home, XDG_CONFIG_HOME=os.path.join(home, ".config"),
               XDG_DATA_HOME=os.path.join(home, ".local/share"),
               XDG_CACHE_HOME=os.path.join(home, ".cache"))
    env.pop("QT_QPA_PLATFORM", None)
    app = subprocess.Popen([program], env=env)
    try:
        desktop = pyatspi.Registry.getDesktop(0)
        tessa = wait_for("the program on the accessibility bus", lambda: next(
            (a for a in desktop if a is not None and a.name == "BravikLabTessa"), None))
        window = wait_for("the main window", lambda: find(
            tessa, pyatspi.ROLE_FRAME, test=lambda n: n.name.startswith("Бравик Duz — Тесса")))

        # The notice: read by its fixed name, its text as the description, announced by a
        # description-changed event when it changed.
        wait_for("the notice of the connection announced", lambda: READY in notices)
        notice = find(window, pyatspi.ROLE_LABEL, NOTICE)
        if notice is None or notice.description != READY:
            raise Failure("the notice reads %r" % (notice and notice.description))

        # A camera-panel field: its label and the value the device holds, then a value written
        # through the field reaching the device.
        set_device_control("brightness", 17)
        toggle = find(window, pyatspi.ROLE_CHECK_BOX, "Яркость и другие настройки камеры")
        act(toggle, "Toggle", "Press")
        field = wait_for("the brightness field", lambda: find(
            window, pyatspi.ROLE_SPIN_BUTTON, "Яркость", showing))
        if labels(field) != ["Яркость"]:
            raise Failure("the brightness field is labelled %r" % labels(field))
        wait_for("the brightness field showing 17", lambda: field.queryValue().currentValue == 17)
        white = find(window, pyatspi.ROLE_CHECK_BOX, "Баланс белого: автоматически")
        if white is None or not white.getState().contains(pyatspi.STATE_CHECKED):
            raise Failure("automatic white balance is not read as ticked")
        field.queryValue().currentValue = 23
        wait_for("brightness 23 on the device", lambda: device_control("brightness") == 23)
        act(toggle, "Toggle", "Press")

        # The view bar's objective list is read by its current entry; its label comes through the
        # labelled-by relation.
        wait_for("the view bar's objective list with its label", lambda: find(
            window, pyatspi.ROLE_COMBO_BOX, test=lambda n: "Объектив" in labels(n)))

        # The measurement window, opened as a user opens it: its objective list is read with
        # its label and the objective it shows.
        act(find(window, pyatspi.ROLE_PUSH_BUTTON, "Измерить расстояние или диаметр"), "Press")
        dialog = wait_for("the measurement window", lambda: find(
            tessa, pyatspi.ROLE_DIALOG, "Измерения — Бравик Тесса"))
        objective = wait_for("the objective list", lambda: find(
            dialog, pyatspi.ROLE_COMBO_BOX, test=lambda n: "Объектив:" in labels(n)))
        if objective.name != "4×":
            raise Failure("the objective list reads %r" % objective.name)
        act(find(dialog, pyatspi.ROLE_PUSH_BUTTON, "Закрыть"), "Press")
        wait_for("the measurement window closed", lambda: find(
            tessa, pyatspi.ROLE_DIALOG, "Измерения — Бравик Тесса") is None)
        if app.poll() is not None:
            raise Failure("the program ended by itself with %d" % app.returncode)
    finally:
        app.terminate()
        try:
            app.wait(30)
        except subprocess.TimeoutExpired:
            app.kill()
            app.wait()


def main():
    if len(sys.argv) != 2:
        print(__doc__, file=sys.stderr)
        return 2
    try:
        check(sys.argv[1])
    except Failure as failure:
        print("FAIL: %s" % failure, file=sys.stderr)
        return 1
    print("PASS: the notice, a camera-panel field and the objective list read through AT-SPI")
    return 0


if __name__ == "__main__":
    sys.exit(main())
