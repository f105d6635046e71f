"""Reading a million rows into Python: the database component's GetRows
through zarvo against Python's own sqlite3 fetchall() on the same file (the
floor, measured in the same run), and the same rows walked field by field
through Fields(i).Value.

    build/bin/python_getrows_bench [ROWS]

Each reading is the best of three. Goal: GetRows at most 1.5 x fetchall.
"""

import os
import pathlib
import sqlite3
import subprocess
import sys
import tempfile
import time

BUILD_DIR = pathlib.Path(os.environ["ZARVO_BUILD_DIR"])
GOAL = 1.5


def best_of(runs, read):
    best = None
    for _ in range(runs):
        start = time.perf_counter()
        rows = read()
        elapsed = time.perf_counter() - start
        best = elapsed if best is None else min(best, elapsed)
        del rows
    return best


def make_database(path, rows):
    with sqlite3.connect(path) as db:
        db.execute("CREATE TABLE t (id INTEGER, name TEXT, amount REAL)")
        db.executemany("INSERT INTO t VALUES (?, ?, ?)",
                       ((i, "name-%015d" % i, i * 0.25) for i in range(rows)))  # 20-character text


def main():
    rows = int(sys.argv[1]) if len(sys.argv) > 1 else 1_000_000
    with tempfile.TemporaryDirectory(prefix="zarvo-python-bench-") as directory:
        os.environ["ZARVO_REGISTRY_DIR"] = directory
        for server in ("libzado.so", "libZarvoConnections.so"):
            subprocess.run([str(BUILD_DIR / "bin" / "regsvr"), "/s", str(BUILD_DIR / "lib" / server)], check=True)
        path = os.path.join(directory, "bench.db")
        make_database(path, rows)
        sql = "SELECT id, name, amount FROM t"

        import zarvo

        def fetchall():
            db = sqlite3.connect(path)
            result = db.execute(sql).fetchall()
            db.close()
            return result

        connection = zarvo.Dispatch("ADODB.Connection")
        connection.Open("Provider=SQLite;Data Source=%s" % path)

        def get_rows():
            rs = connection.Execute(sql)
            result = rs.GetRows()
            rs.Close()
            return result

        def fields_row_by_row():
            rs = connection.Execute(sql)
            fields = rs.Fields
            result = []
            while not rs.EOF:
                result.append((fields(0).Value, fields(1).Value, fields(2).Value))
                rs.MoveNext()
            rs.Close()
            return result

        assert get_rows() == tuple(zip(*fetchall())), "both readers must read the same rows"
        floor = best_of(3, fetchall)
        getrows = best_of(3, get_rows)
        walk = best_of(1, fields_row_by_row)
        connection.Close()
        print("rows: %d (integer, 20-character text, real)" % rows)
        print("sqlite3 fetchall (floor):   %8.3f s" % floor)
        print("zarvo GetRows:              %8.3f s   ratio %.2f x   (goal <= %.1f x: %s)"
              % (getrows, getrows / floor, GOAL, "met" if getrows / floor <= GOAL else "NOT met"))
        print("zarvo Fields(i).Value walk: %8.3f s   ratio %.2f x   (%.2f us per row)"
              % (walk, walk / floor, walk / rows * 1e6))


if __name__ == "__main__":
    main()
