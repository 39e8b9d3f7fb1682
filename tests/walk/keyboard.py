"""The user's road by keyboard only, under a window manager: a folder, three
castings (coins on the home page, line values, trigrams), judgment, note
(through the notes' menu opened with Shift+F10) and verification, search,
statistics, a case document and a backup, then a second data folder that
imports the backup. No mouse, and no window is given the focus from outside:
the window manager and the program pass it on as they do for a user.
Alt and its chords are pressed along the way as a hurried user presses them:
each Alt press acts once (a menu it opens or closes, the menu bar it gives
the keyboard to and takes it back from), however fast the presses come and
whatever window closed just before, and a chord without a shortcut types
nothing: the library at the end holds exactly the texts written.
A screen reader listens all along: every key is heard once at most (one
focus report, or one announcement, never a focus report with a word beside
it), and no object is reported focused again without a key between.
    keyboard.py <Shiyuan> [<folder for pictures>]"""
import os
import subprocess
import sys
import tempfile
import time

import desk
import keymap
import picture
import road

exe = sys.argv[1]
pictures = sys.argv[2] if len(sys.argv) > 2 else os.environ.get("SHIYUAN_WALK_PICTURES", "")
CASTING = road.CASTING
FOLDER = road.FOLDER
QUESTIONS = road.QUESTIONS
JUDGMENT = road.JUDGMENT
tracker = None
program = None  # the program the keys go to


def shoot(title, name):
    """A picture of the window of that title (its largest X window: a dialog
    also has small helper windows of its name), when a folder for pictures
    is given."""
    if not pictures:
        return
    os.makedirs(pictures, exist_ok=True)
    time.sleep(0.6)
    found = subprocess.run(["xdotool", "search", "--name", f"^{title}$"], capture_output=True, text=True)

    def area(window):
        shape = subprocess.run(["xdotool", "getwindowgeometry", "--shell", window], capture_output=True, text=True)
        values = dict(line.split("=", 1) for line in shape.stdout.split() if "=" in line)
        return int(values.get("WIDTH", 0)) * int(values.get("HEIGHT", 0))

    windows = found.stdout.split()
    focused = subprocess.run(["xdotool", "getwindowfocus"], capture_output=True, text=True).stdout.split()
    if windows:
        # The window that has the keyboard, when it is one of them.
        chosen = focused[0] if focused and focused[0] in windows else max(windows, key=area)
        picture.save(os.path.join(pictures, name + ".png"), window=chosen)


def press(keys, seconds=0.35, starts_work=False):
    """A key, and what a reader heard after it: one report at most. A key that
    starts long work may also be followed by the work's progress ("正在…"),
    shown and heard while it lasts (on a busy machine), before the one report
    of its end."""
    heard, said = len(tracker.told), len(tracker.said)
    now = tracker.press(keys, seconds)
    tracker.quiet()
    reports = tracker.told[heard:]
    words = tracker.said[said:]
    if starts_work:
        reports = [r for r in reports if not (r.startswith("label '正在") or r == desk.GONE)]
    if len(reports) > 1 or (reports and words) or len(words) > 1 or tracker.repeats:
        desk.fail(f"{keys}: heard " + " → ".join(reports) + "; announced: "
                  + " | ".join(words) + "; reported again with no key between: " + ", ".join(tracker.repeats))
    return now


def active_title():
    window = subprocess.run(["xdotool", "getwindowfocus"], capture_output=True, text=True).stdout.strip()
    if not window:
        return ""
    return subprocess.run(["xdotool", "getwindowname", window], capture_output=True, text=True).stdout.strip()


def wait_active(title, seconds=15):
    """Waits until the window manager has given that window the keyboard (after
    a dialog or window closed); keys pressed before would go nowhere."""
    desk.wait_for(lambda: active_title() == title, seconds, f"the window '{title}' to get the keyboard")
    time.sleep(0.3)


def focus_is(predicate):
    now = tracker.pump(0.05)
    try:
        return now is not None and predicate(now)
    except Exception:
        return False


def focus_within(predicate, seconds):
    """The focused control once it is the one wanted, or None after seconds."""
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        if focus_is(predicate):
            return tracker.current
        tracker.pump(0.1)
    return None


def wait_focus(predicate, what, seconds=15):
    found = focus_within(predicate, seconds)
    if found is None:
        desk.fail(f"waited {seconds} s for {what}; the focus is on {desk.describe(tracker.current)}")
    return found


def key_to(keys, predicate, what):
    """A key that moves the focus. It is pressed again only when the harness
    lost it: the X server had sent it to no window of the program (the window
    manager had not passed the keyboard on yet), and the retry is said. A key
    the program got that did not bring the focus there fails the walk."""
    attempts = 3
    for attempt in range(attempts):
        desk.wait_for(lambda: desk.has_keyboard(program.process.pid), 15,
                      f"the program to have the keyboard for {keys}")
        press(keys, 0.6)
        got = desk.has_keyboard(program.process.pid)
        found = focus_within(predicate, 15)
        if found is not None:
            return found
        if got:
            desk.fail(f"{keys} reached the program but not {what}; the focus is on {desk.describe(tracker.current)}")
        if attempt < attempts - 1:
            desk.retry(f"pressing {keys} again for {what}: the key went to no window of the program")
    desk.fail(f"{keys} never reached the program; the focus is on {desk.describe(tracker.current)}")


def tab_to(predicate, what, back=False, limit=60):
    """Presses Tab (Shift+Tab) until the focused control is the one wanted."""
    if focus_is(predicate):
        return tracker.current
    for _ in range(limit):
        now = press("shift+Tab" if back else "Tab")
        try:
            if now is not None and predicate(now):
                return now
        except Exception:
            pass
    desk.fail(f"Tab never reached {what}; last {desk.describe(tracker.current)}")


def named(text):
    return lambda acc: acc.name == text


def containing(text):
    return lambda acc: text in acc.name


def menu_entry(window, menu_key, entry):
    """Opens a menu of the menu bar with its Alt key and walks down to an entry."""
    key_to(menu_key, lambda acc: acc.getRoleName() == "menu item", "the menu")
    seen = []
    for _ in range(20):
        if focus_is(lambda acc: acc.getRoleName() == "menu item" and acc.name.startswith(entry)):
            press("Return", 0.6)
            return
        seen.append(desk.describe(tracker.current))
        press("Down")
    desk.fail(f"the menu entry '{entry}' was never selected: " + " → ".join(seen))


def same_control(acc):
    """A test of being the control acc is now (by role and name: the bus hands
    out a new object for the same control)."""
    role, name = acc.getRoleName(), acc.name
    return lambda now: now.getRoleName() == role and now.name == name


def in_menus(acc):
    return acc.getRoleName() in ("menu bar", "menu", "menu item")


def settled(seconds=1.0):
    """The focus once the program has taken every key pressed (a reader's
    bridge hands the keys on a while after they came)."""
    tracker.pump(seconds)
    return tracker.current


def stays(home, keys, what, delay=None):
    """Presses keys (with delay, in ms, between them) that must leave the
    keyboard on home: nothing opened, the menu bar not given the keyboard."""
    if delay is None:
        press(keys, 0.2)
    else:
        subprocess.run(["xdotool", "key", "--clearmodifiers", "--delay", str(delay), *keys.split()], check=True)
    now = settled()
    if now is None or not same_control(home)(now):
        desk.fail(f"{what}: the keyboard went from {desk.describe(home)} to {desk.describe(now)}")


def chords_type_nothing(window, what, keys=("alt+q", "alt+z", "alt+z", "alt+z", "alt+k", "alt+c")):
    """Alt chords without a shortcut in the focused text field: it keeps the
    keyboard and exactly its text."""
    field = desk.focused_text(window)
    before = field.queryText().getText(0, -1) if field is not None else None
    home = tracker.current
    for keys_pressed in keys:
        stays(home, keys_pressed, f"{keys_pressed} in {what}")
    field = desk.focused_text(window)
    after = field.queryText().getText(0, -1) if field is not None else None
    if after != before:
        desk.fail(f"the chords {' '.join(keys)} changed {what} from '{before}' to '{after}'")


def alt_presses_act_once(what):
    """Alt in an open menu closes it, Alt alone gives the menu bar the keyboard
    and takes it back, Alt twice at 10 to 60 ms leaves it where it was."""
    home = tracker.current
    key_to("alt+f", lambda acc: acc.getRoleName() == "menu item", "the File menu")
    press("alt", 0.2)
    if not same_control(home)(settled()):
        desk.fail(f"Alt in the open File menu {what} left the focus on {desk.describe(tracker.current)}")
    press("alt", 0.2)
    if not in_menus(settled()):
        desk.fail(f"Alt alone {what} gave the keyboard to {desk.describe(tracker.current)}, not the menu bar")
    press("alt", 0.2)
    if not same_control(home)(settled()):
        desk.fail(f"Alt again {what} left the focus on {desk.describe(tracker.current)}")
    for delay in (10, 30, 60):
        stays(home, "alt alt", f"Alt twice at {delay} ms {what}", delay)


def choose_in_open_list(item, alt_after=None):
    """In a combo's open list, goes down to the item and takes it with Enter
    (and Alt alt_after seconds later, when given)."""
    for _ in range(20):
        if focus_is(lambda acc: item in acc.name):
            if alt_after is None:
                press("Return", 0.6)
                return
            tracker.keys += 2
            subprocess.run(["xdotool", "key", "--clearmodifiers", "Return"], check=True)
            time.sleep(alt_after)
            subprocess.run(["xdotool", "key", "--clearmodifiers", "alt"], check=True)
            return
        press("Down")
    desk.fail(f"'{item}' never came up in the list")


def create_folder(program, main):
    press("ctrl+shift+n", 0.6)
    box = desk.dialog(program, "新建分类")
    desk.type_text(FOLDER, into=box)
    wait_focus(lambda acc: acc.getRoleName() == "text", "the name field of 新建分类")
    home = tracker.current
    stays(home, "alt", "Alt in the dialog 新建分类")
    stays(home, "alt alt", "Alt twice in the dialog 新建分类", 30)
    chords_type_nothing(box, "the name field of 新建分类", ("alt+z", "alt+k"))
    press("Return")
    desk.gone(program, "dialog", "新建分类")
    desk.wait_for(lambda: desk.find(main, "list item", contains=FOLDER), 10, "the new folder in the list")
    wait_active("蓍苑")


def save_case(program, choose_folder, alt_after=None):
    """Alt+S on the result page; a casting without a folder asks for one, which
    Enter in the folder list takes. With alt_after (seconds), Alt is pressed
    that long after the Enter that saves, as the windows close: it gives the
    main window's menu bar the keyboard all the same, and Alt again takes it
    back."""
    press("alt+s", 0.8)
    if choose_folder:
        box = desk.dialog(program, "选择分类")
        wait_focus(lambda acc: acc.getRoleName() == "combo box", "the folder choice of 选择分类")
        press("Return", 0.6)
        choose_in_open_list(FOLDER, alt_after)
    desk.gone(program, "frame", CASTING, 20)
    wait_active("蓍苑")
    if alt_after is not None:
        now = settled(1.5)
        if now is None or not in_menus(now):
            desk.fail(f"Alt {alt_after} s after the Enter that saved left the keyboard on {desk.describe(now)}")
        press("alt", 0.6)
        if in_menus(settled()):
            desk.fail(f"Alt again left the keyboard in the menus: {desk.describe(tracker.current)}")


def result_page(window):
    desk.wait_for(lambda: desk.find(window, "push button", contains="保存卦例"), 20, "the result page")


def cast_on_home(program, main):
    key_to("F4", containing("逐爻摇卦"), "逐爻摇卦 on the home page")
    tab_to(containing("一键成卦"), "一键成卦")
    press("space", 1.0)
    window = road.casting_window(program)
    result_page(window)
    wait_active(CASTING)
    press("F4")
    desk.type_text(QUESTIONS[0], into=window)
    save_case(program, choose_folder=True, alt_after=0.18)


def fits_screen(title):
    """The window lies on the screen, its bottom edge included."""
    screen = subprocess.run(["xdotool", "getdisplaygeometry"], capture_output=True, text=True).stdout.split()
    window = subprocess.run(["xdotool", "search", "--name", f"^{title}$"], capture_output=True, text=True).stdout.split()
    for candidate in window:
        shape = subprocess.run(["xdotool", "getwindowgeometry", "--shell", candidate], capture_output=True, text=True)
        values = dict(line.split("=", 1) for line in shape.stdout.split() if "=" in line)
        x, y, w, h = (int(values.get(key, 0)) for key in ("X", "Y", "WIDTH", "HEIGHT"))
        if w > 100 and (x < 0 or y < 0 or x + w > int(screen[0]) or y + h > int(screen[1])):
            desk.fail(f"the window '{title}' at {x},{y} {w}x{h} leaves the {screen[0]}x{screen[1]} screen")


def new_casting(program, question, picture_name=None):
    press("ctrl+n", 1.0)
    window = road.casting_window(program)
    wait_active(CASTING)
    wait_focus(named("所问何事"), "the question of the casting window")
    fits_screen(CASTING)
    if picture_name:
        shoot(CASTING, picture_name)
    desk.type_text(question, into=window)
    tab_to(lambda acc: acc.getRoleName() == "combo box" and acc.name == "分类", "the folder picker")
    press("Down")
    return window


def cast_by_lines(program):
    window = new_casting(program, QUESTIONS[1], "keyboard-casting-open")
    # Down steps through 少阴, 少阳, 老阴, 老阳 from "未选择".
    steps = {"少阴": 1, "少阳": 2, "老阴": 3, "老阳": 4}
    values = ["少阳", "老阴", "少阴", "少阳", "老阳", "少阴"]
    for line, value in reversed(list(zip(["初爻", "二爻", "三爻", "四爻", "五爻", "上爻"], values))):
        tab_to(named(line), line)
        for _ in range(steps[value]):
            press("Down", 0.2)
    shoot(CASTING, "keyboard-casting-lines")
    press("ctrl+Return", 1.0)
    result_page(window)
    fits_screen(CASTING)
    press("F5")
    shoot(CASTING, "keyboard-casting-result")
    save_case(program, choose_folder=False)
    # At once after the casting window closed itself: chords and Alt presses.
    wait_focus(lambda acc: acc.getRoleName() in ("list item", "list"), "the library with the saved case")
    stays(tracker.current, "alt+m", "Alt+M just after the casting window closed")
    stays(tracker.current, "alt+z", "Alt+Z just after the casting window closed")
    alt_presses_act_once("after the casting window closed itself")


def cast_by_trigrams(program):
    window = new_casting(program, QUESTIONS[2])
    key_to("alt+m", named("排盘方式"), "排盘方式")
    for chord in ("alt+c", "alt+k", "alt+z"):
        stays(tracker.current, chord, f"{chord} on 排盘方式")
    press("Down")
    shoot(CASTING, "keyboard-casting-trigrams")
    press("ctrl+Return", 1.0)
    result_page(window)
    save_case(program, choose_folder=False)


def annotate(program):
    """Opens the case just saved (selected in the library), writes its judgment
    and a note and marks it as come true. Before, Alt chords in the question
    of the case the main window shows, and Alt presses, type and lose nothing."""
    wait_focus(lambda acc: acc.getRoleName() in ("list item", "list"), "the library with the saved case")
    main = program.window("frame", "蓍苑")
    tab_to(named("所问何事"), "the question of the case the main window shows")
    chords_type_nothing(main, "the question of the case the main window shows")
    alt_presses_act_once("in the question of the case the main window shows")
    tab_to(lambda acc: acc.getRoleName() in ("list item", "list"), "the library with the saved case", back=True)
    press("Return", 1.0)
    title = QUESTIONS[2] + " — 蓍苑"
    window = desk.wait_for(lambda: program.window("frame", title), 20, "the record window")
    wait_active(title)
    wait_focus(named("所问何事"), "the record window's question")
    chords_type_nothing(window, "the saved question of the record window")
    key_to("F5", named("断语"), "the judgment")
    desk.type_text(JUDGMENT, into=window)
    # Alt+Q goes to the question: the other chords.
    chords_type_nothing(window, "the judgment of the record window", ("alt+z", "alt+z", "alt+k", "alt+c"))
    key_to("F6", named("批注"), "the notes")
    press("shift+F10", 0.8)
    wait_focus(lambda acc: acc.getRoleName() == "menu item" and acc.name == "添加批注", "添加批注 selected in the menu")
    press("Return", 0.8)
    box = desk.dialog(program, "添加批注")
    desk.type_text("三月后再占", into=box)
    tab_to(lambda acc: acc.getRoleName() == "push button" and "保存" in acc.name, "保存 of the note")
    press("Return", 0.8)
    desk.gone(program, "dialog", "添加批注")
    wait_active(title)
    tab_to(lambda acc: acc.name.startswith("应验状态"), "the verification mark")
    press("space", 0.8)
    desk.wait_for(lambda: "已应验" in desk.find(window, "push button", contains="应验状态").name, 10,
                  "the case marked as come true")
    press("Escape", 1.0)
    desk.gone(program, "frame", title, 20)
    wait_active("蓍苑")


def search(main):
    key_to("ctrl+f", named("搜索卦例"), "the search field")
    desk.type_text("合作", into=main)
    results = desk.wait_for(lambda: desk.find(main, "list", "搜索结果"), 10, "the search results")
    desk.wait_for(lambda: desk.find(results, "list item", contains=QUESTIONS[1]), 10, "the case found")
    press("Escape", 0.8)


def statistics(main):
    tab_to(named("统计"), "统计", back=True)
    press("space", 1.0)
    totals = desk.wait_for(lambda: desk.find(main, "list", "统计结果"), 10, "the statistics totals")
    for row in ["全部，3条", "已应验，1条"]:
        desk.wait_for(lambda: desk.find(totals, "list item", contains=row), 10, f"the statistics row '{row}'")
    press("Escape", 0.8)


def type_file_name(program, title, path):
    """The file dialog opens with its name field focused: the path replaces the name,
    and Return starts the work the dialog was opened for."""
    def field():
        for window in program.windows():
            if window is not None and window.name == title and window.getRoleName() == "dialog":
                return desk.find(window, "text", contains="文件名称")
        return None

    desk.wait_for(field, 15, f"the file dialog '{title}'")
    wait_focus(lambda acc: acc.getRoleName() == "text", f"the name field of '{title}'")
    press("ctrl+a")
    desk.type_text(path)
    press("Return", 0.8, starts_work=True)
    desk.wait_for(lambda: field() is None, 15, f"the file dialog '{title}' to close")


def answer_with_enter(program, title, seconds=60):
    box = desk.dialog(program, title, seconds)
    text = " ".join(a.name for a in desk.all_of(box, "label"))
    press("Return", 0.8)
    desk.gone(program, "dialog", title)
    wait_active("蓍苑")
    return text


def export_documents(program, path):
    menu_entry(None, "alt+f", "导出卦例文档")
    desk.dialog(program, "导出卦例文档")
    tab_to(lambda acc: acc.getRoleName() == "push button" and acc.name == "导出", "导出")
    press("Return", 0.8)
    type_file_name(program, "保存卦例文档", path)
    desk.wait_for(lambda: os.path.exists(path), 60, "the case document")
    desk.gone(program, "dialog", "导出卦例文档", 60)
    wait_active("蓍苑")


def export_backup(program, path):
    menu_entry(None, "alt+f", "导出备份")
    desk.dialog(program, "选择备份内容")
    tab_to(lambda acc: acc.getRoleName() == "push button" and acc.name == "保存到文件", "保存到文件")
    press("Return", 0.8)
    type_file_name(program, "导出备份", path)
    said = answer_with_enter(program, "备份完成")
    if "资料已备份" not in said:
        desk.fail(f"export said: {said}")


def import_backup(program, path):
    menu_entry(None, "alt+f", "导入备份")
    type_file_name(program, "导入备份", path)
    desk.dialog(program, "选择导入内容")
    tab_to(lambda acc: acc.getRoleName() == "push button" and acc.name == "合并导入", "合并导入")
    press("Return", 0.8)
    desk.dialog(program, "合并导入？")
    press("y", 0.8)
    said = answer_with_enter(program, "导入完成")
    if "导入完成" not in said:
        desk.fail(f"import said: {said}")


def main():
    global tracker, program
    tracker = desk.FocusTracker()
    with tempfile.TemporaryDirectory() as first, tempfile.TemporaryDirectory() as second, \
            tempfile.TemporaryDirectory() as out:
        keymap.make_keys(FOLDER, JUDGMENT, "三月后再占", "合作", *QUESTIONS, first, second, out)
        program = desk.Program(exe, first)
        main_window = program.window("frame", "蓍苑")
        wait_focus(lambda acc: True, "the focus in the main window")
        create_folder(program, main_window)
        cast_on_home(program, main_window)
        cast_by_lines(program)
        cast_by_trigrams(program)
        annotate(program)
        search(main_window)
        statistics(main_window)
        export_documents(program, out + "/cases.docx")
        export_backup(program, out + "/road.syq")
        program.quit(timeout=60)
        mine = road.road_walked(first, out + "/cases.docx")

        # The quit's keys went past the tracker: what the first program told as it ended is
        # taken in, and the second program's first report is awaited before a key goes to it.
        tracker.pump(1.0)
        tracker.keys += 1
        tracker.current = None
        program = desk.Program(exe, second)
        wait_focus(lambda acc: True, "the focus in the second main window")
        tracker.quiet()
        import_backup(program, out + "/road.syq")
        program.quit(timeout=60)
        road.left_behind(second)
        if road.cases_of(second) != mine:
            desk.fail(f"after merging, the second library holds {road.cases_of(second)}, not {mine}")
    print("the road walked by keyboard")


if __name__ == "__main__":
    main()
