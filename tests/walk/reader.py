"""What a screen reader following the focus hears, key by key, under a window
manager that hands the activation to and fro as a desktop does: one report
per move. After each step exactly one object of the window reports the
focused state (a reader that takes the deepest focused object speaks it),
the program reported that object focused once, and announced nothing beside
it. A list the keyboard enters is heard by its row with the keyboard, never
as the bare list nor with a word about the list. What the program announces
is heard as a reader hears it on this desktop: a notification object that
comes to show, by its name. A part of an object that keeps its object (the
side of a plate's line) is told by a change of its name before it is
reported again, so that a reader that keeps names hears the new one.
    reader.py <Shiyuan> <sample library seeder> [walk ...]
(the walks named run alone, in the order given)"""
import re
import subprocess
import sys
import tempfile

import pyatspi
from gi.repository import Atspi

import desk

exe, seeder = sys.argv[1], sys.argv[2]
chosen = sys.argv[3:]
tracker = None
spoken = []     # the announcements heard, in order
renamed = []    # the names objects were told to have changed to, in order
POSITION = re.compile(r"第\d+项共\d+项")


def listen_to_announcements():
    def shown(event):
        try:
            if event.detail1 == 1 and event.source.getRoleName() == "notification":
                spoken.append(event.source.name)
        except Exception:
            pass

    def named_anew(event):
        try:
            renamed.append(event.source.name)
        except Exception:
            pass

    pyatspi.Registry.registerEventListener(shown, "object:state-changed:showing")
    pyatspi.Registry.registerEventListener(named_anew, "object:property-change:accessible-name")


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


def step(window, keys, wanted, what, settle=1.0, says=None):
    """Presses keys; after the last one the program must have reported one
    object focused, once, the one wanted, and it alone must say it is
    focused. With wanted None the keyboard stays where it was: nothing is
    reported focused, and the object that said so still does. The
    announcements heard after the last key are checked too: none beside a
    focus report, or with says those said (a list of texts, or a test of the
    list)."""
    *first, last = keys.split()
    for key in first:
        tracker.press(key, 0.5)
    tracker.pump()
    opened = window if callable(window) else (lambda: window)
    before = focused_objects(opened()) if wanted is None else None
    tracker.heard.clear()
    spoken.clear()
    tracker.press(last, 0.3)
    try:
        if wanted is None:
            desk.wait_for(lambda: tracker.pump(0.05) is not None and spoken, 5, what)
        else:
            desk.wait_for(lambda: tracker.pump(0.05) and tracker.heard and wanted(tracker.heard[-1]), 15, what)
    except AssertionError:
        pass        # what was heard instead is said below
    tracker.pump(settle)
    heard = list(tracker.heard)
    shown = desk.wait_for(opened, 20, f"{what}: its window")
    now = focused_objects(shown)
    said = f"{what}: heard " + " → ".join(map(desk.describe, heard)) \
        + "; focused now: " + ", ".join(map(desk.describe, now)) \
        + "; announced: " + " | ".join(spoken)
    if wanted is None:
        if heard or now != before:
            desk.fail(said)
    elif len(heard) != 1 or not wanted(heard[0]) or now != heard[:1]:
        desk.fail(said)
    if says is None and spoken:
        desk.fail(said + " (announced beside the focus report)")
    if says is not None and not (says(list(spoken)) if callable(says) else list(spoken) == says):
        desk.fail(said)
    print(said)
    return heard[0] if heard else None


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
    step(main, "alt", lambda acc: acc.getRoleName() == "menu item", "Alt gives the menu bar the keyboard")
    step(main, "alt", row_of("分类"), "Alt again back to the folder")
    step(main, "Return", case_row, "Enter opens the folder")
    step(main, "Down", lambda acc: case_row(acc) and spoken_position(acc) == "第2项共10项",
         "Down in the cases, heard with its position")
    step(main, "Tab shift+Tab", case_row, "Shift+Tab from the case back into the cases")


def spoken_position(row):
    """The position a row is heard with: in its description, or its name."""
    for text in (row.description, row.name):
        found = POSITION.search(text or "")
        if found:
            return found.group(0)
    return None


def record_window(program):
    return next((w for w in program.windows() if w is not None and w.getRoleName() == "frame"
                 and w.name.endswith(" — 蓍苑") and w.name != CASTING), None)


def walk_escape_enter(program, main):
    """Escape in a folder's cases clears the selection; Enter on the row with
    the keyboard then opens it all the same."""
    step(main, "Down", lambda acc: case_row(acc) and spoken_position(acc) == "第3项共10项",
               "Down to the third case")
    step(main, "Escape", None, "Escape in the cases clears the selection", says=["已选择 0 条卦例"])
    tracker.press("Return", 1.0)
    window = desk.wait_for(lambda: record_window(program), 20, "Enter after Escape to open the case")
    desk.wait_for(lambda: focused_objects(window), 10, "the focus in the record window")
    print(f"Enter after Escape opened {window.name}")
    title = window.name
    tracker.press("Escape", 0.5)
    desk.wait_for(lambda: program.window("frame", title) is None, 20, "the record window to close")
    desk.focus_window("蓍苑")
    tracker.pump(1.0)


def plate_line(acc):
    """A line of a plate: a part of the list "六爻", named by its own text."""
    return acc is not None and acc.parent is not None and acc.parent.name == "六爻" \
        and acc.getRoleName() in ("label", "list item") and "爻" in acc.name and acc.name != "六爻"


def line_at(index, prefix=""):
    """The plate's line at that place (top line first), heard by its whole name."""
    return lambda acc: plate_line(acc) and acc.getIndexInParent() == index and acc.name.startswith(prefix)


def walk_plate(window):
    """The six lines of a case's plate are heard line by line, each by its
    own text, and a space on a line speaks its summary; the copy of the
    chart's picture is confirmed aloud."""
    tab_to(lambda acc: acc.name.startswith("卦盘区") or acc.name.startswith("日期"), "the plate")
    for _ in range(6):
        now = tracker.press("Down", 0.6)
        if plate_line(now) or (now is not None and now.name == "六爻"):
            break
    tracker.press("Up", 0.6)
    step(window, "Down", line_at(0), "Down onto the top line")
    step(window, "Down", line_at(1), "Down to the fifth line")
    step(window, "Down", line_at(2), "Down to the fourth line")
    step(window, "Up", line_at(1), "Up to the fifth line")
    # A moving line has a changed side: End speaks that side, Home the whole line again.
    moving = tracker.current
    for _ in range(6):
        if " 变" in moving.name:
            break
        moving = tracker.press("Down", 0.6)
    else:
        desk.fail(f"no moving line in the plate; last {desk.describe(moving)}")
    at, whole = moving.getIndexInParent(), moving.name
    renamed.clear()
    changed = step(window, "End", line_at(at, "变卦 "), "End to the moving line's changed side")
    if changed.name not in renamed:
        desk.fail(f"End on the moving line: no change of its name to '{changed.name}' was told; told {renamed}")
    renamed.clear()
    step(window, "Left", line_at(at, "本卦 "), "Left to the moving line's own side")
    step(window, "Right", line_at(at, "变卦 "), "Right back to its changed side")
    step(window, "Home", lambda acc: line_at(at)(acc) and acc.name == whole, "Home back to the whole line")
    if renamed[-1:] != [whole]:
        desk.fail(f"Home on the moving line: its name '{whole}' was not told last; told {renamed}")
    step(window, "space", None, "Space speaks the line's summary",
         says=lambda texts: len(texts) == 1 and texts[0].startswith(whole[:2]) and "变" in texts[0])
    step(window, "ctrl+shift+c", None, "Ctrl+Shift+C copies the picture", says=["已复制卦例图片"])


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
    step(main, "Tab shift+Tab", lambda acc: row_of("统计方式")(acc) and acc.name == "全部统计",
         "Shift+Tab back into 统计方式")
    step(main, "Return", lambda acc: row_of("统计结果")(acc) and acc.name.startswith("全部"),
         "Enter on 全部统计 to its totals")
    verified = step(main, "Down Down", lambda acc: row_of("统计结果")(acc) and acc.name.startswith("已应验"),
                    "Down to the verified cases' total")
    step(main, "Return", row_of("已应验卦例"), "Enter on the verified total to its cases")
    step(main, "BackSpace", lambda acc: row_of("统计结果")(acc) and acc.name == verified.name,
         "Backspace back to the verified total")
    tracker.press("shift+Tab", 0.6)
    step(main, "Escape", named("push button", "统计"), "Escape leaves the statistics")


def walk_settings(program, main):
    """The settings' categories and the controls of a page: only the one with
    the keyboard says it is focused."""
    settings = lambda: program.window("dialog", "设置")
    desk.focus_window("蓍苑")
    step(settings, "ctrl+p", lambda acc: row_of("设置分类")(acc) and acc.name == "显示与字体大小",
         "Ctrl+P opens the settings on their first category")
    step(settings, "Down", row_of("设置分类"), "Down to the next category")
    step(settings, "Up", lambda acc: row_of("设置分类")(acc) and acc.name == "显示与字体大小", "Up back to the first")
    for _ in range(3):
        step(settings, "Tab", lambda acc: acc.getRoleName() != "list item" and desk.has_chinese(acc.name),
             "Tab through the page's controls")
    # The window manager gives the main window the keyboard back: its control is heard once.
    step(main, "Escape", lambda acc: True, "Escape closes the settings back to the main window", settle=2.0)
    desk.wait_for(lambda: settings() is None, 20, "the settings to close")
    tracker.pump(1.0)


def menu_step(main, keys, wanted, what):
    """A key in the menus: the object wanted alone is heard (not the title of
    the menu it opens before its entry), it says it is focused, and no other
    object of the window does (the bar, a title or the menu itself beside its
    entry). An open menu is a window of its own, not among the program's
    windows on the bus."""
    tracker.pump()
    tracker.heard.clear()
    tracker.press(keys, 0.3)
    try:
        desk.wait_for(lambda: tracker.pump(0.05) and tracker.heard and wanted(tracker.heard[-1]), 15, what)
    except AssertionError:
        pass
    tracker.pump(1.0)
    heard = list(tracker.heard)
    now = focused_objects(main)
    said = f"{what}: heard " + " → ".join(map(desk.describe, heard)) \
        + "; focused now: " + ", ".join(map(desk.describe, now))
    if len(heard) != 1 or not wanted(heard[-1]) or not heard[-1].getState().contains(pyatspi.STATE_FOCUSED):
        desk.fail(said)
    others = [acc for acc in now if acc != heard[-1]]
    if others:
        desk.fail(said)
    print(said)


def walk_menus(program, main):
    """The menus: the entry the keyboard is on alone says it is focused, not
    the bar or the menu's title beside it."""
    desk.focus_window("蓍苑")
    entry = lambda acc: acc.getRoleName() == "menu item" and desk.has_chinese(acc.name) \
        and acc.parent is not None and acc.parent.getRoleName() != "menu bar"
    menu_step(main, "alt+f", entry, "Alt+F opens 文件 on its first entry")
    menu_step(main, "Down", entry, "Down to the next entry")
    menu_step(main, "Escape", named("menu item", "文件(F)"), "Escape closes the menu back to its title")
    menu_step(main, "Right", named("menu item", "编辑(E)"), "Right to the next title")
    menu_step(main, "Escape", lambda acc: acc.getRoleName() != "menu item", "Escape leaves the menu bar")
    menu_step(main, "alt+e", entry, "Alt+E opens 编辑 on its first entry")
    tracker.press("Escape", 0.6)
    desk.focus_window("蓍苑")
    tracker.pump(1.0)


def walk_casting_form(program, main):
    """Ctrl+Return on the casting form: the result is heard where the
    keyboard lands, once."""
    casting = lambda: program.window("frame", CASTING)
    desk.focus_window("蓍苑")
    step(casting, "ctrl+n", named("text", "所问何事"), "Ctrl+N opens the casting form on its question", settle=2.0)
    desk.choose(casting(), "排盘方式", "卦名排盘")
    desk.focus_window(CASTING)
    tracker.pump(1.0)
    if tracker.current is None or not tracker.current.name.startswith("排盘方式"):
        tab_to(lambda acc: acc.getRoleName() == "combo box" and acc.name.startswith("排盘方式"), "排盘方式")
    step(casting, "ctrl+Return", lambda acc: acc.getRoleName() == "label" and "年" in acc.name,
         "Ctrl+Return heard on the result's plate", settle=2.0)
    tracker.press("Escape", 0.6)
    desk.wait_for(lambda: casting() is None, 20, "the casting window to close")
    desk.focus_window("蓍苑")
    tracker.pump(1.0)


def open_from_menu(menu_key, entry):
    """Opens a menu of the menu bar and walks down to an entry, leaving the
    entry's key (Return) to the caller."""
    tracker.press(menu_key, 0.6)
    for _ in range(20):
        now = tracker.pump(0.3)
        if now is not None and now.getRoleName() == "menu item" and now.name.startswith(entry):
            return
        tracker.press("Down", 0.4)
    desk.fail(f"the menu entry '{entry}' was never reached; last {desk.describe(tracker.current)}")


def walk_backup(program, main):
    """The backup dialog: it opens on the tree's current row alone, and Tab
    walks its controls, each heard once by its name."""
    dialog = lambda: program.window("dialog", "选择备份内容")
    desk.focus_window("蓍苑")
    open_from_menu("alt+f", "导出备份")
    # A tree's row is a table cell on this bridge.
    tree_row = lambda acc: acc.getRoleName() in ("table cell", "tree item") and acc.name == "六爻" \
        and acc.parent is not None and acc.parent.name == "备份内容"
    step(dialog, "Return", tree_row, "Enter on 导出备份 opens the dialog on its first row", settle=2.0)
    step(dialog, "Tab", lambda acc: acc.getRoleName() == "label" and acc.name.startswith("应用设置："),
         "Tab to the summary")
    step(dialog, "Tab", named("push button", "保存到文件"), "Tab to 保存到文件")
    step(dialog, "Tab", named("push button", "取消"), "Tab to 取消")
    step(dialog, "Tab", named("check box", "应用设置"), "Tab to 应用设置")
    step(dialog, "Tab", tree_row, "Tab back to the tree's row")
    tracker.press("Escape", 0.6)
    desk.wait_for(lambda: dialog() is None, 20, "the backup dialog to close")
    desk.focus_window("蓍苑")
    tracker.pump(1.0)


def walk_sign_in(program, main):
    """The sign-in dialog opens on its phone field, and Tab walks its fields,
    the links of its terms and its buttons: only the control with the
    keyboard says it is focused, not the panel holding them."""
    login = lambda: program.window("dialog", "登录")
    desk.focus_window("蓍苑")
    tab_to(named("push button", "登录账号，未登录"), "the sign-in button", "shift+Tab")
    step(login, "space", named("text", "手机号"), "Space on the sign-in button opens the dialog on its phone field",
         settle=2.0)
    step(login, "Tab", named("text", "短信验证码"), "Tab to the code field")
    step(login, "Tab", named("push button", "获取验证码"), "Tab to 获取验证码")
    # Signing in agrees to the two pages the text names: each is reached as a link.
    step(login, "Tab", named("link", "用户协议"), "Tab to the terms' link")
    step(login, "Tab", named("link", "隐私政策"), "Tab to the privacy policy's link")
    step(login, "Tab", lambda acc: acc.getRoleName() == "push button" and acc.name in ("取消", "登录"),
         "Tab to the dialog's buttons")
    step(login, "Tab", lambda acc: acc.getRoleName() == "push button" and acc.name in ("取消", "登录"),
         "Tab to the other button")
    tracker.press("Escape", 0.6)
    desk.wait_for(lambda: login() is None, 20, "the sign-in dialog to close")
    desk.focus_window("蓍苑")
    tracker.pump(1.0)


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
    step(window, "F5", named("text", "断语"), "F5 away from the notes")
    step(window, "alt+b", in_list("批注"), "Alt+B to the notes")
    step(window, "shift+Tab", named("page tab", "批注"), "Shift+Tab to the tabs")
    step(window, "F5", named("text", "断语"), "F5 back to the judgment")
    walk_plate(window)
    step(window, "F5", named("text", "断语"), "F5 from the plate to the judgment")
    title = window.name
    tracker.press("Escape", 0.5)
    desk.wait_for(lambda: program.window("frame", title) is None, 20, "the record window to close")


def main():
    global tracker
    tracker = desk.FocusTracker()
    listen_to_announcements()
    with tempfile.TemporaryDirectory() as data:
        subprocess.run([seeder, data, "40"], check=True)
        program = desk.Program(exe, data)
        # States are read from the program at each look, not from the bus's cache.
        program.app.set_cache_mask(Atspi.Cache.NONE)
        main_window = program.window("frame", "蓍苑")
        # The window opens heard once, by the control with the keyboard, with no word beside it.
        desk.wait_for(lambda: tracker.pump(0.1) and tracker.heard, 30, "the first focus report")
        tracker.pump(2.0)
        opened = f"the main window opened: heard {' → '.join(map(desk.describe, tracker.heard))}; " \
            f"announced: {' | '.join(spoken)}"
        if len(tracker.heard) != 1 or spoken:
            desk.fail(opened)
        print(opened)
        desk.focus_window("蓍苑")
        walks = {"casting": walk_casting, "form": walk_casting_form, "library": walk_library,
                 "escape": walk_escape_enter, "search": walk_search, "statistics": walk_statistics,
                 "settings": walk_settings, "menus": walk_menus, "backup": walk_backup,
                 "sign-in": walk_sign_in, "record": walk_record}
        for name in chosen or ["casting", "form", "library", "escape", "search", "statistics", "settings",
                               "menus", "backup", "sign-in", "record"]:
            walks[name](program, main_window)
        program.quit()
    print("the reader heard one focused object at each step")


if __name__ == "__main__":
    main()
