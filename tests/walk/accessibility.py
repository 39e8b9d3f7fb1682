"""Reads the main window, the casting window and the record view as a screen
reader does: every control a user acts on must have a Chinese name and a
role a reader can say, and Tab must run each window's chain and come back."""
import subprocess
import sys
import tempfile

import pyatspi

import desk

exe, seeder = sys.argv[1], sys.argv[2]
CASTING = "六爻排盘 — 蓍苑"
SILENT_ROLES = {"invalid", "unknown", "filler", "panel", "redundant object"}


def check_names(window, what):
    bad = desk.unnamed_controls(window)
    if bad:
        desk.fail(f"{what}: controls without a Chinese name:\n  " + "\n  ".join(bad))


def check_stop(stop, what):
    role = stop.getRoleName()
    if role in SILENT_ROLES:
        desk.fail(f"{what}: Tab stops on {desk.describe(stop)}, a role a screen reader cannot say")
    if not desk.has_chinese(stop.name):
        desk.fail(f"{what}: Tab stops on {desk.describe(stop)} without a Chinese name")


def tab_cycle(window, what, limit=120):
    """The focus stops met by Tab from the current focus until it comes back;
    Shift+Tab must then walk the same stops backwards."""
    start = tracker.press("Tab")     # from wherever the window put the focus, into its chain
    if start is None:
        desk.fail(f"{what}: Tab gave no control the focus")
    stops = [start]
    for _ in range(limit):
        now = tracker.press("Tab")
        if now == stops[0]:
            break
        stops.append(now)
    else:
        desk.fail(f"{what}: Tab never came back: " + " → ".join(map(desk.describe, stops)))
    for stop in stops:
        check_stop(stop, what)
    for expected in reversed(stops[-3:]):
        now = tracker.press("shift+Tab")
        if now != expected:
            desk.fail(f"{what}: Shift+Tab went to {desk.describe(now)}, not back to {desk.describe(expected)}")
    print(f"{what} Tab order:", " → ".join(map(desk.describe, stops)))
    return stops


def walk_main(program):
    main = program.window("frame", "蓍苑")
    desk.focus_window("蓍苑")
    check_names(main, "main window")
    stops = tab_cycle(main, "main window")
    names = [stop.name for stop in stops]
    for wanted in ("开始排盘，Ctrl+N", "搜索卦例", "排盘历史", "统计"):
        if not any(wanted in name for name in names):
            desk.fail(f"main window: Tab never reaches '{wanted}'")
    # The chain of the window with its rail: the rail first, then the working
    # area from the new-chart button with search and history right after it,
    # the pages, and last the sync status button, which wraps to the rail.
    start = names.index("开始排盘，Ctrl+N")
    if names[start + 1:start + 3] != ["搜索卦例", "排盘历史"]:
        desk.fail(f"main window: after 开始排盘 Tab goes to {names[start + 1:start + 3]}")
    sync = next((i for i, name in enumerate(names) if name.startswith("云同步")), None)
    if sync is None:
        desk.fail("main window: Tab never reaches the sync status button")
    after = names[(sync + 1) % len(names)]
    if after != "六爻":
        desk.fail(f"main window: after the sync status button Tab goes to '{after}', not the rail")
    return main


def walk_casting(program):
    desk.focus_window("蓍苑")
    desk.key("ctrl+n")
    window = desk.wait_for(lambda: program.window("frame", CASTING), 20, "the casting window")
    desk.focus_window(CASTING)
    desk.key("F4")
    check_names(window, "casting window")
    tab_cycle(window, "casting window")
    desk.choose(window, "排盘方式", "卦名排盘")     # its pickers are always filled
    desk.focus_window(CASTING)
    desk.key("ctrl+Return", delay=1.0)
    desk.wait_for(lambda: desk.find(window, "push button", contains="保存卦例"), 20, "the result page")
    check_names(window, "result page")
    tab_cycle(window, "result page")
    desk.key("Escape")
    desk.wait_for(lambda: program.window("frame", CASTING) is None, 20, "the casting window to close")


def walk_record(program, main):
    desk.focus_window("蓍苑")
    folder = desk.wait_for(lambda: desk.find(main, "list item", contains="工作事业"), 10, "a folder")
    desk.click(folder)
    desk.key("Return", delay=1.0)
    desk.key("Down", "Up", "Return", delay=0.5)
    window = desk.wait_for(lambda: next((w for w in program.windows() if w is not None
                                         and w.getRoleName() == "frame" and w.name.endswith(" — 蓍苑")
                                         and w.name != CASTING), None), 20, "a record window")
    desk.focus_window(window.name)
    check_names(window, "record window")
    tab_cycle(window, "record window")
    desk.key("Escape")


tracker = desk.FocusTracker()
with tempfile.TemporaryDirectory() as data:
    subprocess.run([seeder, data, "40"], check=True)
    program = desk.Program(exe, data)
    main = walk_main(program)
    walk_casting(program)
    walk_record(program, main)
    program.quit()
print("accessibility walk passed")
