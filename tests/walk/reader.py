"""What a screen reader following the focus hears, key by key: after each
step exactly one object of the window reports the focused state (a reader
that takes the deepest focused object speaks it), and the program reported
that object focused once, and nothing else. A list the keyboard enters is
heard by its row with the keyboard, never as the bare list.
    reader.py <Shiyuan> <sample library seeder>"""
import subprocess
import sys
import tempfile

import pyatspi
from gi.repository import Atspi

import desk

exe, seeder = sys.argv[1], sys.argv[2]
tracker = None


CASTING = "六爻排盘 — 蓍苑"


def focused_objects(window):
    """Every showing object of the window that says it is focused, read from
    the program itself (the bus's cache keeps states it was never told
    changed). Closed combo boxes keep their list's last state: left out. A
    container whose focus proxy has the keyboard counts: it must not say it
    is focused."""
    found = []

    def visit(acc):
        if acc is None:
            return
        if acc.getState().contains(pyatspi.STATE_FOCUSED) and desk.showing(acc):
            found.append(acc)
        if acc.getRoleName() != "combo box":
            for i in range(acc.childCount):
                visit(acc.getChildAtIndex(i))

    visit(window)
    return found


def row_of(list_name):
    """The row with the keyboard of the list of that name."""
    return lambda acc: acc.getRoleName() == "list item" and acc.parent is not None \
        and acc.parent.name == list_name


def case_row(acc):
    """A row of a folder's cases (a folder's row says how many it holds)."""
    return acc.getRoleName() == "list item" and "条卦例" not in acc.name and acc.parent.name == "工作事业"


def named(role, name):
    return lambda acc: acc.getRoleName() == role and acc.name == name


def step(window, keys, wanted, what, settle=1.0):
    """Presses keys; after the last one the program must have reported one
    object focused, once, the one wanted, and it alone must say it is
    focused."""
    *first, last = keys.split()
    for key in first:
        tracker.press(key, 0.5)
    tracker.pump()
    tracker.heard.clear()
    tracker.press(last, 0.3)
    try:
        desk.wait_for(lambda: tracker.pump(0.05) and tracker.heard and wanted(tracker.heard[-1]), 15, what)
    except AssertionError:
        pass        # what was heard instead is said below
    tracker.pump(settle)
    heard = list(tracker.heard)
    now = focused_objects(window)
    said = f"{what}: heard " + " → ".join(map(desk.describe, heard)) \
        + "; focused now: " + ", ".join(map(desk.describe, now))
    if len(heard) != 1 or not wanted(heard[0]):
        desk.fail(said)
    if now != heard[:1]:
        desk.fail(said)
    print(said)
    return heard[0]


def in_list(name):
    """The list of that name or one of its rows."""
    return lambda acc: acc is not None and (acc.name == name and acc.getRoleName() == "list"
                                            or row_of(name)(acc))


def tab_to(wanted, what, key="Tab"):
    for _ in range(60):
        now = tracker.press(key, 0.4)
        if now is not None and wanted(now):
            return now
    desk.fail(f"{key} never reached {what}; last {desk.describe(tracker.current)}")


def walk_library(program, main):
    tab_to(in_list("分类"), "the folders")
    tracker.press("Escape", 0.6)    # no folder selected
    step(main, "shift+Tab Tab", row_of("分类"), "Tab into the folders")
    step(main, "End Home", row_of("分类"), "Home in the folders")
    step(main, "Return", case_row, "Enter opens the folder")
    step(main, "Down", case_row, "Down in the cases")
    step(main, "Tab shift+Tab", case_row, "Shift+Tab from the case back into the cases")


def walk_search(program, main):
    step(main, "ctrl+f", named("text", "搜索卦例"), "Ctrl+F to the search")
    step(main, "Escape", case_row, "Escape leaves the search for the case row it came from")


def walk_casting(program, main):
    """The casting window's tabs say they are focused only while they have the keyboard."""
    desk.focus_window("蓍苑")
    desk.click(desk.wait_for(lambda: desk.find(main, "push button", contains="一键成卦"), 10, "一键成卦"))
    window = desk.wait_for(lambda: program.window("frame", CASTING), 20, "the casting window")
    desk.wait_for(lambda: desk.find(window, "push button", contains="保存卦例"), 20, "the result page")
    desk.focus_window(CASTING)
    step(window, "F5", named("text", "断语"), "F5 to the casting window's judgment")
    step(window, "shift+Tab", named("page tab", "断语"), "Shift+Tab to the casting window's tabs")
    step(window, "Tab", named("text", "断语"), "Tab from the tabs to the judgment")
    tracker.press("Escape", 0.5)
    desk.wait_for(lambda: program.window("frame", CASTING) is None, 20, "the casting window to close")
    desk.focus_window("蓍苑")


def walk_statistics(program, main):
    tab_to(named("push button", "统计"), "统计", "shift+Tab")
    tracker.press("space", 1.0)
    desk.wait_for(lambda: desk.find(main, "list", "统计方式"), 10, "the statistics page")
    if not in_list("统计方式")(tracker.pump(0.5)):
        tab_to(in_list("统计方式"), "统计方式")
    step(main, "Tab shift+Tab", row_of("统计方式"), "Shift+Tab back into 统计方式")
    step(main, "Escape", named("push button", "统计"), "Escape leaves the statistics")


def walk_record(program, main):
    now = tab_to(lambda acc: in_list("分类")(acc) or in_list("工作事业")(acc), "the library")
    if in_list("分类")(now):
        step(main, "End Home", row_of("分类"), "Home in the folders")
        step(main, "Return", case_row, "Enter opens the folder")
    tracker.press("Return", 1.0)
    window = desk.wait_for(lambda: next((w for w in program.windows() if w is not None
                                         and w.getRoleName() == "frame" and w.name.endswith(" — 蓍苑")), None),
                           20, "a record window")
    desk.wait_for(lambda: focused_objects(window), 10, "the focus in the record window")
    step(window, "F5", named("text", "断语"), "F5 to the judgment")
    step(window, "F6", in_list("批注"), "F6 to the notes")
    step(window, "shift+Tab", named("page tab", "批注"), "Shift+Tab to the tabs")
    step(window, "F5", named("text", "断语"), "F5 back to the judgment")
    title = window.name
    tracker.press("Escape", 0.5)
    desk.wait_for(lambda: program.window("frame", title) is None, 20, "the record window to close")


def main():
    global tracker
    tracker = desk.FocusTracker()
    with tempfile.TemporaryDirectory() as data:
        subprocess.run([seeder, data, "40"], check=True)
        program = desk.Program(exe, data)
        # States are read from the program at each look, not from the bus's cache.
        program.app.set_cache_mask(Atspi.Cache.NONE)
        main_window = program.window("frame", "蓍苑")
        desk.focus_window("蓍苑")
        walk_casting(program, main_window)
        walk_library(program, main_window)
        walk_search(program, main_window)
        walk_statistics(program, main_window)
        walk_record(program, main_window)
        program.quit()
    print("the reader heard one focused object at each step")


if __name__ == "__main__":
    main()
