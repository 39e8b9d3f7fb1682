"""Reads the main window, the casting window and the record view as a screen
reader does: every control a user acts on must have a Chinese name and a
role a reader can say, and Tab must run each window's chain and come back.
The rows of the library and notes lists are read one by one: each has a
Chinese name, and the row with the keyboard says where it is ("第N项共M项")."""
import re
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
    # A combo's drop-down list is read by the combo's name, open or not.
    lists = []
    desk.walk(window, lambda acc, _d: lists.extend(
        (acc, acc.getChildAtIndex(i)) for i in range(acc.childCount)) if acc.getRoleName() == "combo box" else None)
    for combo, lst in lists:
        if lst is not None and lst.getRoleName() == "list" and lst.name != combo.name:
            desk.fail(f"{what}: the list of {desk.describe(combo)} is read as {desk.describe(lst)}")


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


POSITION = re.compile(r"第\d+项共\d+项")


def spoken_position(row):
    """Where the row says it is. Qt's bridge gives list items no value text, so
    the position is looked for in what it does carry: the description, then
    the name."""
    for text in (row.description, row.name):
        found = POSITION.search(text or "")
        if found:
            return found.group(0)
    return None


def check_rows(lst, what, position):
    """Every row of the list has a Chinese name; the row with the keyboard, and
    no other, says the expected position."""
    desk.wait_for(lambda: any(lst.getChildAtIndex(i).getState().contains(pyatspi.STATE_FOCUSED)
                              for i in range(lst.childCount)), 10, f"{what}: a row with the keyboard")
    heard = []
    for i in range(lst.childCount):
        row = lst.getChildAtIndex(i)
        if row.getRoleName() != "list item" or not desk.has_chinese(row.name):
            desk.fail(f"{what}: row {i + 1} is {desk.describe(row)}")
        focused = row.getState().contains(pyatspi.STATE_FOCUSED)
        said = spoken_position(row)
        if focused and said != position:
            desk.fail(f"{what}: the row with the keyboard says '{said}', not '{position}': {desk.describe(row)}")
        if not focused and said is not None:
            desk.fail(f"{what}: row {i + 1} without the keyboard says '{said}'")
        if focused:
            heard.append(f"{row.name}，{row.description}")
    print(f"{what}: {lst.childCount} rows; the reader hears {heard[0]}")


def reader_follows(key, lst, what, done=lambda: True):
    """Presses a key in a list as a reader following the focus hears it: only
    the list and its rows may be reported focused (not a line of the case
    shown beside it), and the last one is the row with the keyboard. done
    tells when the key's work is over."""
    tracker.pump()
    tracker.heard.clear()
    desk.key(key)
    desk.wait_for(done, 10, f"{what} to be done")
    tracker.pump(1.0)
    heard = list(tracker.heard)
    if not heard:
        desk.fail(f"{what}: nothing was reported focused")
    for source in heard:
        if source != lst and (source.getRoleName() != "list item" or source.parent != lst):
            desk.fail(f"{what}: the reader heard " + " → ".join(map(desk.describe, heard)))
    if not heard[-1].getState().contains(pyatspi.STATE_FOCUSED):
        desk.fail(f"{what}: the last row heard, {desk.describe(heard[-1])}, has not the keyboard")
    print(f"{what}: the reader hears " + " → ".join(source.name for source in heard))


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
    library = folder.parent
    desk.key("Escape")      # no folder selected: the position is said again
    check_rows(library, "library folders", "第1项共4项")
    desk.key("space", delay=1.0)
    reader_follows("Return", library, "opening the folder with Enter", lambda: library.name == "工作事业")
    check_rows(library, "library cases", "第1项共10项")
    reader_follows("Down", library, "Down in the cases")
    reader_follows("Up", library, "Up in the cases")
    desk.key("Return", delay=0.5)
    window = desk.wait_for(lambda: next((w for w in program.windows() if w is not None
                                         and w.getRoleName() == "frame" and w.name.endswith(" — 蓍苑")
                                         and w.name != CASTING), None), 20, "a record window")
    desk.focus_window(window.name)
    check_names(window, "record window")
    tab_cycle(window, "record window")
    desk.key("F6")          # to the notes
    notes = desk.wait_for(lambda: desk.find(window, "list", "批注"), 10, "the notes list")
    check_rows(notes, "notes", f"第1项共{notes.childCount}项")
    title = window.name
    desk.wait_for(lambda: desk.describe(tracker.press("F5", 0.5)) == "text '断语'", 20, "the judgment")
    desk.key("Escape")      # the notes list keeps Escape; the judgment closes the window with it
    desk.wait_for(lambda: program.window("frame", title) is None, 20, "the record window to close")


tracker = desk.FocusTracker()
with tempfile.TemporaryDirectory() as data:
    subprocess.run([seeder, data, "40"], check=True)
    program = desk.Program(exe, data)
    main = walk_main(program)
    walk_casting(program)
    walk_record(program, main)
    program.quit()
print("accessibility walk passed")
