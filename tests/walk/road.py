"""The user's whole road through the real program, by keyboard and mouse only:
a folder, three castings (coins on the home page, line values, trigrams),
judgment, note and verification, search, statistics, a case document and a
backup, then a second data folder that imports the backup by merging and by
replacing and ends up with the same cases. The program is quit as a user
quits it, and nothing may be left open or locked behind it."""
import os
import sqlite3
import sys
import tempfile
import time
import zipfile

import desk

exe = sys.argv[1] if len(sys.argv) > 1 else None
CASTING = "六爻排盘 — 蓍苑"
FOLDER = "工作事业"
JUDGMENT = "世爻旺相，应爻来生，可成"
QUESTIONS = ["问年内能否调往总部", "问合作项目能否签约", "问考试能否通过"]


def cases_of(data):
    """The cases of a guest workspace, as the user sees them: folder, question,
    judgment, verification and notes."""
    db = sqlite3.connect(f"file:{data}/workspace.sqlite?mode=ro", uri=True)
    try:
        rows = db.execute(
            "SELECT f.name, json_extract(r.payload,'$.question'), "
            "coalesce(json_extract(r.payload,'$.judgment'),''), "
            "coalesce(json_extract(r.payload,'$.verificationStatus'),'unknown'), "
            "(SELECT count(*) FROM notes n WHERE n.record=r.id) "
            "FROM records r JOIN folders f ON f.id=r.folder ORDER BY 2").fetchall()
        if db.execute("PRAGMA integrity_check").fetchone()[0] != "ok":
            desk.fail(f"{data}: the workspace is damaged")
        return rows
    finally:
        db.close()


def left_behind(data):
    """Nothing of a running program may stay: no journal, no lock held."""
    leftovers = [name for name in os.listdir(data)
                 if name.endswith(("-wal", "-shm", "-journal")) or name.endswith(".lock")]
    if leftovers:
        desk.fail(f"{data}: left behind after quitting: {leftovers}")


def road_walked(data, document_path):
    """The first library after the road, checked: the three cases with the
    judgment, note and verification of the third, the case document holding
    every question, nothing left behind. Returns the cases."""
    left_behind(data)
    mine = cases_of(data)
    expected = sorted([(FOLDER, q, JUDGMENT if q == QUESTIONS[2] else "",
                        "verified" if q == QUESTIONS[2] else "unknown", 1 if q == QUESTIONS[2] else 0)
                       for q in QUESTIONS], key=lambda row: row[1])
    if mine != expected:
        desk.fail(f"the library holds {mine}, not {expected}")
    with zipfile.ZipFile(document_path) as document:
        body = document.read("word/document.xml").decode("utf-8")
        missing = [question for question in QUESTIONS if question not in body]
        if missing:
            desk.fail(f"the case document lacks {missing}")
    return mine


def create_folder(program, main, name):
    desk.focus_window("蓍苑")
    desk.key("ctrl+shift+n")
    box = desk.dialog(program, "新建分类")
    desk.type_text(name, into=box)
    desk.key("Return")
    desk.gone(program, "dialog", "新建分类")
    desk.wait_for(lambda: desk.find(main, "list item", contains=name), 10, f"the folder '{name}' in the list")


def casting_window(program):
    return desk.wait_for(lambda: program.window("frame", CASTING), 20, "the casting window")


def save_case(program, window, choose_folder):
    desk.focus_window(CASTING)
    desk.key("alt+s")
    if choose_folder:
        box = desk.dialog(program, "选择分类")
        desk.choose(box, "分类", FOLDER)
        desk.click(desk.find(box, "push button", "确定") or desk.find(box, "push button", "OK"))
    desk.gone(program, "frame", CASTING, 20)


def cast_on_home(program, main, question):
    desk.focus_window("蓍苑")
    shake = desk.wait_for(lambda: desk.find(main, "push button", contains="一键成卦"), 10, "一键成卦 on the home page")
    desk.click(shake)
    window = casting_window(program)
    desk.wait_for(lambda: desk.find(window, "push button", contains="保存卦例"), 20, "the result page")
    desk.focus_window(CASTING)
    desk.key("F4")
    desk.type_text(question, into=window)
    save_case(program, window, choose_folder=True)


def new_casting(program, question):
    desk.focus_window("蓍苑")
    desk.key("ctrl+n")
    window = casting_window(program)
    desk.focus_window(CASTING)
    desk.key("F4")
    desk.type_text(question, into=window)
    desk.choose(window, "分类", FOLDER)
    return window


def cast_by_lines(program, question):
    window = new_casting(program, question)
    for line, value in zip(["初爻", "二爻", "三爻", "四爻", "五爻", "上爻"],
                           ["少阳", "老阴", "少阴", "少阳", "老阳", "少阴"]):
        desk.choose(window, line, value)
    desk.focus_window(CASTING)
    desk.key("ctrl+Return")
    desk.wait_for(lambda: desk.find(window, "push button", contains="保存卦例"), 20, "the result page")
    save_case(program, window, choose_folder=False)


def cast_by_trigrams(program, question):
    window = new_casting(program, question)
    desk.choose(window, "排盘方式", "卦名排盘")
    desk.focus_window(CASTING)
    desk.key("ctrl+Return")
    desk.wait_for(lambda: desk.find(window, "push button", contains="保存卦例"), 20, "the result page")
    save_case(program, window, choose_folder=False)


def annotate(program, question, judgment, note):
    """Opens the case just saved (it is selected in the library), writes its
    judgment and a note and marks it as come true."""
    desk.focus_window("蓍苑")
    desk.key("Return")
    title = question + " — 蓍苑"
    window = desk.wait_for(lambda: program.window("frame", title), 20, "the record window")
    desk.focus_window(title)
    desk.key("F5")
    desk.type_text(judgment, into=window)
    desk.key("F6")
    add = desk.wait_for(lambda: desk.find(window, "push button", "添加批注"), 10, "添加批注")
    desk.click(add)
    box = desk.dialog(program, "添加批注")
    desk.type_text(note, into=box)
    desk.click(desk.find(box, "push button", contains="保存"))
    desk.gone(program, "dialog", "添加批注")
    mark = desk.find(window, "push button", contains="应验状态")
    desk.click(mark)
    desk.wait_for(lambda: "已应验" in desk.find(window, "push button", contains="应验状态").name, 10,
                  "the case marked as come true")
    desk.focus_window(title)
    desk.key("Escape")
    desk.gone(program, "frame", title, 20)


def search(program, main, query, expected):
    """Finds a case with Ctrl+F and sees it among the results."""
    desk.focus_window("蓍苑")
    desk.key("ctrl+f")
    desk.wait_for(lambda: desk.find(main, "text", "搜索卦例"), 10, "the search field")
    desk.type_text(query, into=main)
    results = desk.wait_for(lambda: desk.find(main, "list", "搜索结果"), 10, "the search results")
    desk.wait_for(lambda: desk.find(results, "list item", contains=expected), 10, f"'{expected}' found by '{query}'")
    desk.key("Escape")


def statistics(program, main, rows):
    """Opens 统计 and reads its totals as a screen reader would."""
    desk.focus_window("蓍苑")
    desk.click(desk.wait_for(lambda: desk.find(main, "push button", "统计"), 10, "统计"))
    totals = desk.wait_for(lambda: desk.find(main, "list", "统计结果"), 10, "the statistics totals")
    for row in rows:
        desk.wait_for(lambda: desk.find(totals, "list item", contains=row), 10, f"the statistics row '{row}'")
    desk.key("Escape")


def export_backup(program, main, path):
    desk.menu(main, "alt+f", "导出备份")
    box = desk.dialog(program, "选择备份内容")
    desk.click(desk.find(box, "push button", "保存到文件"))
    desk.choose_file(program, "导出备份", path)
    said = desk.answer(program, "备份完成", "确定")
    if "资料已备份" not in said:
        desk.fail(f"export said: {said}")


def export_documents(program, main, path):
    desk.menu(main, "alt+f", "导出卦例文档")
    box = desk.dialog(program, "导出卦例文档")
    desk.click(desk.find(box, "push button", "导出"))
    desk.choose_file(program, "保存卦例文档", path)
    desk.wait_for(lambda: os.path.exists(path), 60, "the case document")
    desk.gone(program, "dialog", "导出卦例文档", 60)


def import_backup(program, main, path, how):
    desk.menu(main, "alt+f", "导入备份")
    desk.choose_file(program, "导入备份", path)
    box = desk.dialog(program, "选择导入内容")
    desk.click(desk.find(box, "push button", how))
    desk.answer(program, how + "？", "是(Y)")
    said = desk.answer(program, "导入完成", "确定", 60)
    if "导入完成" not in said and "资料已恢复" not in said:
        desk.fail(f"import said: {said}")
    return said


def main():
    with tempfile.TemporaryDirectory() as first, tempfile.TemporaryDirectory() as second, \
            tempfile.TemporaryDirectory() as out:
        program = desk.Program(exe, first)
        main = program.window("frame", "蓍苑")
        create_folder(program, main, FOLDER)
        cast_on_home(program, main, QUESTIONS[0])
        cast_by_lines(program, QUESTIONS[1])
        cast_by_trigrams(program, QUESTIONS[2])
        annotate(program, QUESTIONS[2], JUDGMENT, "三月后再占")
        search(program, main, "合作", QUESTIONS[1])
        statistics(program, main, ["全部，3条", "已应验，1条"])
        export_documents(program, main, out + "/cases.docx")
        export_backup(program, main, out + "/road.syq")
        program.quit()
        mine = road_walked(first, out + "/cases.docx")

        program = desk.Program(exe, second)
        main = program.window("frame", "蓍苑")
        import_backup(program, main, out + "/road.syq", "合并导入")
        program.quit()
        left_behind(second)
        if cases_of(second) != mine:
            desk.fail(f"after merging, the second library holds {cases_of(second)}, not {mine}")

        program = desk.Program(exe, second)
        main = program.window("frame", "蓍苑")
        import_backup(program, main, out + "/road.syq", "替换导入")
        program.quit()
        left_behind(second)
        if cases_of(second) != mine:
            desk.fail(f"after replacing, the second library holds {cases_of(second)}, not {mine}")
    print("the road walked")


if __name__ == "__main__":
    main()
