"""Two copies of the real program, each on a data folder of its own, sync
through the account and sync servers of the tests (on a private loopback, see
private-net.sh): the first signs in by SMS code from the account corner,
turns sync on in the data-sync dialog, casts and saves a case and sees
"已同步" after "立即同步"; the second signs in the same way, turns sync on,
sees "已同步" and finds the case in its library. Then a difference is
settled in the review dialog. With SHIYUAN_WALK_SHOTS set, the data-sync
dialog is pictured there."""
import os
import subprocess
import sys
import tempfile
import time

import desk
import picture
import road

exe = sys.argv[1]
servers = sys.argv[2]
QUESTION = "问同步能否完成"
FOLDER = "同步分类"
SHOTS = os.environ.get("SHIYUAN_WALK_SHOTS")


def point_at_loopback(data):
    folder = os.path.join(data, "settings", "vemu")
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, "Shiyuan.ini"), "w", encoding="utf-8") as settings:
        settings.write("[service]\nhost=127.0.0.1\n")


def start_servers():
    process = subprocess.Popen([servers, os.environ["SHIYUAN_WALK_CERT"], os.environ["SHIYUAN_WALK_KEY"], "443"],
                               stdout=subprocess.PIPE, text=True)
    if process.stdout.readline().strip() != "listening":
        desk.fail("the walk's servers did not start")
    return process


def start_keyring(home):
    """An unlocked keyring of the walk's own (in a home folder of its own) for
    the signed-in profiles' keys, as a desktop session has one."""
    env = dict(os.environ, HOME=home, XDG_DATA_HOME=os.path.join(home, "share"))
    process = subprocess.Popen(["gnome-keyring-daemon", "--foreground", "--unlock", "--components=secrets"],
                               stdin=subprocess.PIPE, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, env=env)
    process.stdin.write(b"walk-password")
    process.stdin.close()

    def owned():
        said = subprocess.run(["dbus-send", "--session", "--print-reply", "--dest=org.freedesktop.DBus", "/",
                               "org.freedesktop.DBus.NameHasOwner", "string:org.freedesktop.secrets"],
                              capture_output=True, text=True).stdout
        return "boolean true" in said

    desk.wait_for(owned, 20, "the keyring on the session bus")
    return process


def account_button(main):
    return desk.wait_for(lambda: desk.find(main, "push button", "登录账号，未登录")
                         or desk.find(main, "push button", "未登录")
                         or desk.find(main, "push button", contains="138****8000"), 20, "the account button")


def sign_in(program, main):
    desk.focus_window("蓍苑")
    desk.click(account_button(main))
    if program.window("dialog", "登录") is None:
        entry = desk.wait_for(lambda: menu_entry(program, "未登录") or program.window("dialog", "登录"),
                              10, "the login entry")
        if entry.getRoleName() == "menu item":
            desk.click(entry)
    box = desk.dialog(program, "登录")
    desk.click(desk.wait_for(lambda: desk.find(box, "text", contains="手机号"), 10, "the phone field"))
    desk.type_text("13800138000", into=box)
    desk.click(desk.find(box, "push button", "获取验证码"))
    desk.wait_for(lambda: desk.find(box, "push button", contains="秒后重发"), 20, "the code sent")
    desk.click(desk.find(box, "text", contains="验证码"))
    desk.type_text("123456", into=box)
    desk.click(desk.find(box, "push button", "登录"))
    desk.gone(program, "dialog", "登录", 60)
    desk.wait_for(lambda: desk.find(main, "push button", contains="138****8000"), 60, "the signed-in account corner")


def menu_entry(program, name):
    for window in program.windows():
        if window is not None:
            found = desk.find(window, "menu item", contains=name)
            if found is not None:
                return found
    return None


def data_sync_dialog(program, main):
    desk.focus_window("蓍苑")
    desk.click(account_button(main), delay=0.8)
    entry = menu_entry(program, "数据与同步")
    if entry is not None:
        desk.click(entry)
    else:
        # The menu opens with its first entry, 数据与同步…, current.
        desk.key("Return")
    return desk.dialog(program, "云同步")


def status_of(box):
    """The first line of the status reading, as a screen reader reads it."""
    lines = []

    def visit(acc, _depth):
        if acc.getRoleName() in ("label", "text") and "上次同步" in (acc.name or "") + text_of(acc):
            lines.append((acc.name or text_of(acc)).split("\n")[0])

    desk.walk(box, visit)
    return lines[0] if lines else ""


def text_of(acc):
    try:
        return acc.queryText().getText(0, -1)
    except Exception:
        return ""


def wait_synced(box, what):
    try:
        desk.wait_for(lambda: status_of(box) == "已同步", 60, f"已同步 {what}")
    except AssertionError:
        desk.walk(box, lambda acc, depth: print("  " * depth, acc.getRoleName(), repr(acc.name), repr(text_of(acc))[:80]))
        raise


def close_dialog(program):
    desk.focus_window("云同步")
    desk.key("Escape")
    desk.gone(program, "dialog", "云同步")


def turn_sync_on(program, main, who):
    box = data_sync_dialog(program, main)
    desk.click(desk.wait_for(lambda: desk.find(box, "check box", "启用云同步"), 10, "启用云同步"))
    chooser = desk.dialog(program, "选择同步模式")
    desk.click(desk.find(chooser, "push button", "手动"))
    desk.gone(program, "dialog", "选择同步模式")
    wait_synced(box, f"after turning sync on ({who})")
    close_dialog(program)


def sync_now(program, main, who, shot=None):
    box = data_sync_dialog(program, main)
    desk.click(desk.wait_for(lambda: desk.find(box, "push button", "立即同步"), 10, "立即同步"))
    wait_synced(box, f"after 立即同步 ({who})")
    if shot and SHOTS:
        picture.save_window(os.path.join(SHOTS, shot), "云同步")
    close_dialog(program)


def edit_judgment(program, main, judgment):
    """Opens the case from its folder and writes its judgment (F5)."""
    desk.focus_window("蓍苑")
    desk.click(desk.wait_for(lambda: desk.find(main, "list item", contains=FOLDER), 20, "the folder"))
    desk.key("Return")
    desk.click(desk.wait_for(lambda: desk.find(main, "list item", contains=QUESTION), 20, "the case"))
    desk.key("Return")
    title = QUESTION + " — 蓍苑"
    window = desk.wait_for(lambda: program.window("frame", title), 20, "the record window")
    desk.focus_window(title)
    desk.key("F5")
    desk.key("ctrl+a")
    desk.type_text(judgment, into=window)
    desk.key("Escape")
    desk.gone(program, "frame", title, 20)


def shoot(name, title):
    if SHOTS:
        picture.save_window(os.path.join(SHOTS, name), title)


def review_road(first, second):
    """The same judgment edited on both: the second's run ends with a
    difference, read in the data-sync dialog and the review dialog and
    settled for the cloud's side; the next run applies it."""
    b = desk.Program(exe, second)
    main_b = b.window("frame", "蓍苑")
    edit_judgment(b, main_b, "乙方断语")
    b.quit()
    a = desk.Program(exe, first)
    main_a = a.window("frame", "蓍苑")
    edit_judgment(a, main_a, "甲方断语")
    sync_now(a, main_a, "first")
    a.quit()
    b = desk.Program(exe, second)
    main_b = b.window("frame", "蓍苑")
    box = data_sync_dialog(b, main_b)
    desk.click(desk.wait_for(lambda: desk.find(box, "push button", "立即同步"), 10, "立即同步"))
    reviews = desk.wait_for(lambda: next((x for x in desk.all_of(box, "push button") if x.name.startswith("同步需要处理")),
                                         None), 60, "the reviews button")
    shoot("data-sync-review.png", "云同步")
    desk.click(reviews)
    review = desk.wait_for(lambda: b.window("dialog", "同步差异") or next(
        (w for w in b.windows() if w is not None and w.getRoleName() == "dialog" and w.name not in ("云同步",)), None),
        20, "the review dialog")
    time.sleep(1)
    shoot("sync-review.png", review.name)
    desk.click(desk.wait_for(lambda: desk.find(review, "push button", "采用云端内容"), 10, "采用云端内容"))
    desk.answer(b, "确认处理同步差异", "确认")
    desk.click(desk.wait_for(lambda: desk.find(review, "push button", "关闭"), 20, "关闭 after the last choice"))
    desk.gone(b, "dialog", review.name)
    desk.click(desk.wait_for(lambda: desk.find(box, "push button", "立即同步"), 10, "立即同步"))
    wait_synced(box, "after settling the difference")
    close_dialog(b)
    desk.focus_window("蓍苑")

    b.quit()


def main():
    server = start_servers()
    home = tempfile.TemporaryDirectory()
    os.environ["HOME"] = home.name
    keyring = start_keyring(home.name)
    try:
        with tempfile.TemporaryDirectory() as first, tempfile.TemporaryDirectory() as second:
            point_at_loopback(first)
            point_at_loopback(second)
            # One program at a time holds the screen: both show windows of
            # the same titles, which the keyboard could not tell apart.
            a = desk.Program(exe, first)
            main_a = a.window("frame", "蓍苑")
            sign_in(a, main_a)
            turn_sync_on(a, main_a, "first")
            road.FOLDER = FOLDER
            road.create_folder(a, main_a, FOLDER)
            road.cast_on_home(a, main_a, QUESTION)
            sync_now(a, main_a, "first")
            a.quit()

            b = desk.Program(exe, second)
            main_b = b.window("frame", "蓍苑")
            sign_in(b, main_b)
            turn_sync_on(b, main_b, "second")
            sync_now(b, main_b, "second", "data-sync-second.png")
            desk.wait_for(lambda: desk.find(main_b, "list item", contains=FOLDER), 20, "the synced folder on the second")
            road.search(b, main_b, "同步", QUESTION)
            b.quit()
            review_road(first, second)
    finally:
        server.kill()
        server.wait()
        keyring.kill()
        keyring.wait()
        home.cleanup()
    print("the sync walk walked")


if __name__ == "__main__":
    try:
        main()
    except BaseException:
        if SHOTS:
            picture.save(os.path.join(SHOTS, "sync-walk-failure.png"))
            for title in ("登录", "云同步", "提示"):
                try:
                    picture.save_window(os.path.join(SHOTS, f"sync-walk-failure-{title}.png"), title)
                except Exception:
                    pass
        raise
