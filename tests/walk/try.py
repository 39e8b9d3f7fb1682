import sys, tempfile, time, desk, pyatspi, road
road.exe = sys.argv[1]
def dump(acc):
    out=[]
    desk.walk(acc, lambda a,d: out.append("  "*d+desk.describe(a)+(" *" if a.getState().contains(pyatspi.STATE_FOCUSED) else "")))
    print("\n".join(out))
with tempfile.TemporaryDirectory() as first:
    p = desk.Program(road.exe, first)
    main = p.window("frame", "蓍苑")
    road.create_folder(p, main, road.FOLDER)
    w = road.new_casting(p, "问")
    for line, value in zip(["初爻", "二爻", "三爻", "四爻", "五爻", "上爻"], ["少阳", "老阴", "少阴", "少阳", "老阳", "少阴"]):
        road.pick(w, line, value)
    desk.focus_window(road.CASTING)
    desk.key("ctrl+Return")
    time.sleep(2)
    for x in p.windows(): print(desk.describe(x))
    dump(w)
