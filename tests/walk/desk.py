"""Drives the real program from outside, as a user and a screen reader do.

The program is started on the X server of the test (Xvfb) with the session's
accessibility bus; windows are read through AT-SPI and acted on only with the
keyboard and the mouse (xdotool), never by calling into the program.
"""
import os
import subprocess
import sys
import time

import pyatspi
from gi.repository import Atspi

import keymap

# A read of the program's windows waits up to 20 s for its answer (the library's
# own 0.8 s is shorter than the program takes to answer on a busy machine); the
# program's start up to 60 s.
Atspi.set_timeout(20000, 60000)

ACTIONABLE = {
    "push button", "toggle button", "check box", "radio button", "combo box",
    "text", "spin button", "menu item", "check menu item", "radio menu item",
    "page tab", "slider", "list", "table", "tree", "tree table", "link",
    "password text",
}


def has_chinese(text):
    return any("\u3400" <= ch <= "\u9fff" for ch in text or "")


class Program:
    """One running Shiyuan on a data folder of its own."""

    def __init__(self, exe, data_dir, extra=()):
        env = dict(os.environ)
        env["QT_LINUX_ACCESSIBILITY_ALWAYS_ON"] = "1"
        env["QT_QPA_PLATFORM"] = "xcb"
        env.setdefault("ASAN_OPTIONS", "detect_leaks=0")
        self.data_dir = data_dir
        self.process = subprocess.Popen([exe, "--data-dir", data_dir, *extra], env=env)
        self.app = wait_for(lambda: self._find_app(), 60, "the program on the accessibility bus")
        wait_for(lambda: self.window("frame", "蓍苑"), 30, "the main window")

    def _find_app(self):
        desk = pyatspi.Registry.getDesktop(0)
        for i in range(desk.childCount):
            app = desk.getChildAtIndex(i)
            if app is not None and app.name == "Shiyuan":
                try:
                    if app.get_process_id() != self.process.pid:
                        continue
                except Exception:
                    pass
                return app
        return None

    def windows(self):
        return [self.app.getChildAtIndex(i) for i in range(self.app.childCount)]

    def window(self, role, name):
        for w in self.windows():
            if w is not None and w.getRoleName() == role and w.name == name:
                return w
        return None

    def quit(self, timeout=30):
        """Ends the program as a user does, with 文件 → 关闭窗口, and waits for it."""
        main = self.window("frame", "蓍苑")
        if main is not None:
            focus_window("蓍苑")
            # The entry's key goes out only once the menu shows it: on a busy
            # machine an "x" sent at once reached the window, not the menu.
            # Alt+F is pressed again only when it went to no window of the program.
            for attempt in range(3):
                wait_for(lambda: has_keyboard(self.process.pid), 15, "the program to have the keyboard")
                key("alt+f", delay=0.3)
                got = has_keyboard(self.process.pid)
                try:
                    wait_for(lambda: find(main, "menu item", contains="关闭窗口"), 15,
                             "the entry 关闭窗口 of the File menu")
                    break
                except AssertionError:
                    if got or attempt == 2:
                        raise
                    retry("pressing alt+f again to quit: the key went to no window of the program")
            key("x")
        code = self.process.wait(timeout=timeout)
        if code != 0:
            fail(f"the program ended with status {code}")
        return code


def wait_for(probe, seconds, what):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        try:
            found = probe()
        except Exception:
            found = None
        if found:
            return found
        time.sleep(0.1)
    raise AssertionError(f"waited {seconds} s for {what}")


def walk(acc, visit, depth=0):
    if acc is None:
        return
    visit(acc, depth)
    for i in range(acc.childCount):
        walk(acc.getChildAtIndex(i), visit, depth + 1)


def showing(acc):
    states = acc.getState()
    return states.contains(pyatspi.STATE_SHOWING) and states.contains(pyatspi.STATE_VISIBLE)


def find(root, role, name=None, contains=None):
    """The first showing accessible of this role and name below root."""
    result = []

    def visit(acc, _depth):
        if result or acc.getRoleName() != role or not showing(acc):
            return
        if name is not None and acc.name != name:
            return
        if contains is not None and contains not in acc.name:
            return
        result.append(acc)

    walk(root, visit)
    return result[0] if result else None


def focused(root):
    """The control that has the keyboard: the deepest focused accessible (a
    widget whose focus proxy has the focus reports focused too), leaving out
    the item lists of closed combo boxes, which keep their last state."""
    best = [None, -1]

    def visit(acc, depth):
        if acc is None:
            return
        states = acc.getState()
        if states.contains(pyatspi.STATE_FOCUSED) and showing(acc) and depth > best[1]:
            best[0], best[1] = acc, depth
        if acc.getRoleName() == "combo box":
            return
        for i in range(acc.childCount):
            visit(acc.getChildAtIndex(i), depth + 1)

    visit(root, 0)
    return best[0]


def unnamed_controls(root):
    """Controls a user acts on that a screen reader could not name in Chinese."""
    bad = []

    def visit(acc, depth):
        role = acc.getRoleName()
        if role not in ACTIONABLE or not showing(acc):
            return
        states = acc.getState()
        if not states.contains(pyatspi.STATE_ENABLED):
            return
        if role in ("text", "password text", "list", "table", "tree", "tree table") \
                and not states.contains(pyatspi.STATE_FOCUSABLE):
            return
        if not has_chinese(acc.name):
            bad.append(f"{role} '{acc.name}' (depth {depth})")

    walk(root, visit)
    return bad


def has_keyboard(pid):
    """Whether the X server sends the keys to a window of that process now."""
    window = subprocess.run(["xdotool", "getwindowfocus"], capture_output=True, text=True).stdout.strip()
    if not window:
        return False
    owner = subprocess.run(["xdotool", "getwindowpid", window], capture_output=True, text=True).stdout.strip()
    return owner == str(pid)


def focus_window(title):
    """Gives the keyboard to a top-level window, as clicking its title bar would
    (Xvfb runs no window manager that would do it after a dialog closes)."""
    found = subprocess.run(["xdotool", "search", "--name", f"^{title}$"], capture_output=True, text=True)
    for window in found.stdout.split():
        subprocess.run(["xdotool", "windowfocus", "--sync", window], check=False)
    time.sleep(0.2)


def key(*keys, delay=0.15):
    for k in keys:
        subprocess.run(["xdotool", "key", "--clearmodifiers", k], check=True)
        time.sleep(delay)


def retry(what):
    """Says in the test output that a step is tried again, and why: a retry
    that passes must still be seen."""
    print("RETRY:", what, file=sys.stderr, flush=True)


def type_text(text, into=None, pace="40"):
    """Types text with the keyboard, each character by a key of its own (see
    keymap.py), so that what arrives does not depend on the machine's speed.
    With into (a window), the focused text field must then hold exactly that
    text: anything else fails the walk."""
    subprocess.run(["xdotool", "key", "--delay", pace, *keymap.key_names(text)], check=True)
    if into is None:
        return
    # On a busy machine the last keys reach the field a while after xdotool returns.
    held = ""
    deadline = time.monotonic() + 30
    while time.monotonic() < deadline:
        field = focused_text(into)
        held = field.queryText().getText(0, -1) if field is not None else ""
        if held == text:
            return
        time.sleep(0.2)
    fail(f"typed '{text}', the field holds '{held}'")


def click(acc, delay=0.3):
    box = acc.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
    x, y = box.x + box.width // 2, box.y + box.height // 2
    subprocess.run(["xdotool", "mousemove", str(x), str(y), "click", "1"], check=True)
    time.sleep(delay)


def describe(acc):
    return f"{acc.getRoleName()} '{acc.name}'" if acc is not None else "nothing"


def fail(message):
    print("FAIL:", message, file=sys.stderr)
    sys.exit(1)


def dialog(program, title, seconds=15):
    """A dialog or message box (an alert to AT-SPI) of the program, by title."""
    return wait_for(lambda: program.window("dialog", title) or program.window("alert", title), seconds,
                    f"the dialog '{title}'")


def gone(program, role, title, seconds=15):
    roles = ("dialog", "alert") if role == "dialog" else (role,)
    wait_for(lambda: all(program.window(r, title) is None for r in roles), seconds, f"'{title}' to close")


def menu(window, menu_key, entry):
    """Opens a menu of the menu bar with its Alt key and clicks an entry."""
    focus_window(window.name)
    key(menu_key, delay=0.4)
    item = wait_for(lambda: find(window, "menu item", entry), 10, f"the menu entry '{entry}'")
    click(item)


def choose_file(program, title, path):
    """Answers the program's file dialog by typing the path into its name field."""
    def name_field():
        for window in program.windows():
            if window is not None and window.name == title and window.getRoleName() == "dialog":
                field = find(window, "text", contains="文件名称")
                if field is not None:
                    return field
        return None

    field = wait_for(name_field, 15, f"the file dialog '{title}'")
    click(field)
    key("ctrl+a")
    type_text(path)
    key("Return")
    wait_for(lambda: name_field() is None, 15, f"the file dialog '{title}' to close")


def answer(program, title, button, seconds=30):
    """Waits for a message box and presses one of its buttons."""
    box = dialog(program, title, seconds)
    text = " ".join(a.name for a in all_of(box, "label"))
    push = wait_for(lambda: find(box, "push button", button), 10, f"the button '{button}'")
    click(push)
    gone(program, "dialog", title)
    return text


def all_of(root, role):
    found = []
    walk(root, lambda acc, _d: found.append(acc) if acc.getRoleName() == role and showing(acc) else None)
    return found


def find_anywhere(name):
    """A showing list item of any window of any application (a combo's popup
    is a window of its own)."""
    desktop = pyatspi.Registry.getDesktop(0)
    for i in range(desktop.childCount):
        app = desktop.getChildAtIndex(i)
        found = find(app, "list item", contains=name) if app is not None else None
        if found is not None:
            return found
    return None


def selected(acc):
    return acc.getState().contains(pyatspi.STATE_SELECTED)


def focused_text(root):
    """The focused text field below root, if any."""
    result = []

    def visit(acc, _depth):
        if not result and acc.getRoleName() in ("text", "password text") \
                and acc.getState().contains(pyatspi.STATE_FOCUSED):
            result.append(acc)

    walk(root, visit)
    return result[0] if result else None


def choose(window, combo_name, item):
    """Opens a combo box with the mouse and clicks one of its items; tries again
    when the click missed (the popup still opening on a busy machine)."""
    combo = wait_for(lambda: find(window, "combo box", contains=combo_name), 10, f"the combo '{combo_name}'")
    for attempt in range(3):
        if attempt > 0:
            retry(f"choosing '{item}' in '{combo_name}' again: the click missed it")
        click(combo, delay=0.6)
        entry = wait_for(lambda: find(combo, "list item", contains=item), 10, f"'{item}' in '{combo_name}'")
        click(entry, delay=0.5)
        if selected(entry):
            return
        key("Escape")
    fail(f"could not choose '{item}' in '{combo_name}'")


GONE = "an object gone by now"


class FocusTracker:
    """Follows the focus as a screen reader does: from the focus events the
    program sends, not from states read afterwards (list views keep telling
    that their current item is focused after the focus has left them). Also
    keeps what the program announces (a notification object that comes to
    show, by its name), and every object reported focused again with no key
    pressed since it was reported (a reader hears it twice)."""

    def __init__(self):
        from gi.repository import GLib
        self._context = GLib.MainContext.default()
        self.current = None
        self.heard = []     # every accessible reported focused, in order
        self.told = []      # and what each was as it was reported (role, name, window)
        self.said = []      # every announcement, in order
        self.repeats = []   # the objects reported focused twice with no key between
        self.keys = 0       # the keys pressed so far
        self._last = None   # the last report: what it named and the keys pressed before it
        pyatspi.Registry.registerEventListener(self._changed, "object:state-changed:focused")
        pyatspi.Registry.registerEventListener(self._shown, "object:state-changed:showing")

    def _changed(self, event):
        if event.detail1 == 1:
            self.current = event.source
            self.heard.append(event.source)
            try:
                what = describe(event.source)
            except Exception:
                what = GONE
            self.told.append(what)
            # Objects gone before they are read all describe alike, and are no object a reader
            # could speak twice (a closing window's controls as the program ends).
            if self._last == (what, self.keys) and what != GONE:
                self.repeats.append(what)
            self._last = (what, self.keys)

    def _shown(self, event):
        try:
            if event.detail1 == 1 and event.source.getRoleName() == "notification":
                self.said.append(event.source.name)
        except Exception:
            pass

    def pump(self, seconds=0.3):
        end = time.monotonic() + seconds
        while time.monotonic() < end:
            while self._context.iteration(False):
                pass
            time.sleep(0.02)
        return self.current

    def press(self, keys, seconds=0.3):
        self.keys += 1
        subprocess.run(["xdotool", "key", "--clearmodifiers", keys], check=True)
        return self.pump(seconds)

    def quiet(self, still=0.3, longest=3.0):
        """Pumps until nothing was reported or announced for `still` seconds (at most `longest`)."""
        end = time.monotonic() + longest
        count = len(self.heard) + len(self.said)
        calm = time.monotonic() + still
        while time.monotonic() < min(calm, end):
            self.pump(0.05)
            now = len(self.heard) + len(self.said)
            if now != count:
                count, calm = now, time.monotonic() + still
        return self.current
