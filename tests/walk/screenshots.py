"""Pictures of the main windows for the README, in the light and the paper
look: the library with a few hundred cases, the casting window's form and
result pages.
    screenshots.py <Shiyuan> <shiyuan_sample_library> <output folder>"""
import os
import subprocess
import sys
import tempfile
import time

import desk
import picture

exe, seeder, output = sys.argv[1], sys.argv[2], sys.argv[3]
os.makedirs(output, exist_ok=True)
CASTING = "六爻排盘 — 蓍苑"


def shoot(window, name):
    time.sleep(1.0)
    picture.save_window(os.path.join(output, name + ".png"), window.name)
    print("wrote", name + ".png")


for look in ("light", "paper"):
    with tempfile.TemporaryDirectory() as data:
        subprocess.run([seeder, data, "300"], check=True)
        os.makedirs(os.path.join(data, "settings", "vemu"), exist_ok=True)
        with open(os.path.join(data, "settings", "vemu", "Shiyuan.ini"), "w", encoding="utf-8") as ini:
            ini.write(f"[General]\ntheme={look}\n")
        program = desk.Program(exe, data)
        main = program.window("frame", "蓍苑")
        desk.focus_window("蓍苑")
        folder = desk.wait_for(lambda: desk.find(main, "list item", contains="工作事业"), 10, "a folder")
        desk.click(folder)
        desk.key("Return", delay=1.0)
        desk.key("Down", "Up", delay=0.5)
        shoot(main, f"main-{look}")
        desk.key("ctrl+n")
        window = desk.wait_for(lambda: program.window("frame", CASTING), 20, "the casting window")
        desk.focus_window(CASTING)
        desk.key("F4")
        desk.type_text("问年内能否调往总部", into=window)
        shoot(window, f"casting-{look}")
        desk.choose(window, "排盘方式", "卦名排盘")
        desk.focus_window(CASTING)
        desk.key("ctrl+Return")
        desk.wait_for(lambda: desk.find(window, "push button", contains="保存卦例"), 20, "the result page")
        shoot(window, f"result-{look}")
        desk.key("Escape")
        program.quit()
