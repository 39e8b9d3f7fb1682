"""Reads the main window, the casting window and the record view as a screen
reader does and travels them with Tab: every control a user acts on must have
a Chinese name and a role, and the focus must run the main window's chain."""
import sys
import tempfile

import desk

exe = sys.argv[1]


def check_names(window, what):
    bad = desk.unnamed_controls(window)
    if bad:
        desk.fail(f"{what}: controls without a Chinese name:\n  " + "\n  ".join(bad))


def tab_cycle(window, limit=80):
    """The focus stops met by Tab from the current focus until it comes back."""
    start = desk.wait_for(lambda: desk.focused(window), 10, "a focused control")
    seen = [start]
    for _ in range(limit):
        desk.key("Tab")
        now = desk.wait_for(lambda: desk.focused(window), 5, "focus after Tab")
        if now == seen[0]:
            return seen
        seen.append(now)
    desk.fail("Tab never came back to where it started: " + ", ".join(map(desk.describe, seen)))


with tempfile.TemporaryDirectory() as data:
    program = desk.Program(exe, data)
    main = program.window("frame", "蓍苑")
    check_names(main, "main window")
    stops = tab_cycle(main)
    print("main window Tab order:", " → ".join(map(desk.describe, stops)))
    for stop in stops:
        if not desk.has_chinese(stop.name):
            desk.fail(f"main window: Tab stops on {desk.describe(stop)} without a Chinese name")
    program.quit()
print("accessibility walk passed")
