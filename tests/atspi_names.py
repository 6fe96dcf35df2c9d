#!/usr/bin/python3
"""Reads the window "Form1" of a running program through AT-SPI, as a screen
reader does, and prints what it would announce: one line per object,
role=name, with the names of the objects that label it.

    atspi_names.py APP-NAME [TIMEOUT-SECONDS]

Exit code 0 when the window was found (its lines on standard output), 1 when
it was not found in time."""
import sys
import time

import pyatspi


def find_frame(app_name):
    desktop = pyatspi.Registry.getDesktop(0)
    for app in desktop:
        if app is None or app.name != app_name:
            continue
        for child in app:
            if child is not None and child.name == "Form1":
                return child
    return None


def labels_of(acc):
    names = []
    for rel in acc.getRelationSet():
        if rel.getRelationType() == pyatspi.RELATION_LABELLED_BY:
            names += [rel.getTarget(i).name for i in range(rel.getNTargets())]
    return names


def walk(acc, out):
    role = acc.getRoleName()
    line = f"{role}={acc.name}"
    labels = labels_of(acc)
    if labels:
        line += " labelled-by=" + "|".join(labels)
    out.append(line)
    for child in acc:
        if child is not None:
            walk(child, out)


def main():
    app_name = sys.argv[1]
    deadline = time.monotonic() + (float(sys.argv[2]) if len(sys.argv) > 2 else 30)
    while True:
        frame = find_frame(app_name)
        # A busy machine lists the frame a moment before its controls.
        if frame is not None:
            out = []
            walk(frame, out)
            if any(line.startswith("text=") for line in out):
                print("\n".join(out))
                return 0
        if time.monotonic() > deadline:
            print(f"no window Form1 of {app_name} with its controls on the AT-SPI bus", file=sys.stderr)
            return 1
        time.sleep(0.2)


if __name__ == "__main__":
    sys.exit(main())
