#!/usr/bin/env python3
"""The sample library is one the program itself would make: no case is saved
after it was last changed, nor after now, however many cases it holds.

    sample-times.py <shiyuan_sample_library> [cases]
"""
import datetime
import sqlite3
import subprocess
import sys
import tempfile


def main():
    tool = sys.argv[1]
    cases = sys.argv[2] if len(sys.argv) > 2 else "1500"
    with tempfile.TemporaryDirectory() as folder:
        subprocess.run([tool, folder, cases], check=True)
        now = datetime.datetime.now(datetime.timezone.utc).strftime("%Y-%m-%dT%H:%M:%S.999Z")
        db = sqlite3.connect(folder + "/workspace.sqlite")
        rows = db.execute(
            "SELECT json_extract(payload,'$.title'),json_extract(payload,'$.createdAt'),"
            "json_extract(payload,'$.updatedAt') FROM records WHERE json_extract(payload,'$.createdAt')>"
            "json_extract(payload,'$.updatedAt') OR json_extract(payload,'$.updatedAt')>?",
            (now,),
        ).fetchall()
        count = db.execute("SELECT count(*) FROM records").fetchone()[0]
        db.close()
    if count != int(cases):
        print(f"the library holds {count} cases, not {cases}")
        return 1
    for title, saved, changed in rows[:10]:
        print(f"{title}: saved {saved}, changed {changed}")
    return 1 if rows else 0


if __name__ == "__main__":
    sys.exit(main())
