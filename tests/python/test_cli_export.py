"""ostrel2xml export to JSON, JSON lines, CSV and SQLite, read back with Python's json, csv and
sqlite3 modules: the committed rows with the same typed values in each."""

import base64
import csv
import json
import os
import shutil
import sqlite3
import unittest
from decimal import Decimal

from support import ScratchTest, packet, run

# The committed rows of kinds.bin: record 5 (ID 1, merged with its before-image), 3 and 4.
FULL = {
    "I8": -8, "I16": -1600, "I64": -9007199254740993, "U8": 200, "U16": 65000,
    "U32": 4000000000, "U64": 18446744073709551615, "Flag": True, "Sgl": 1.5, "Dbl": -2.25,
    "Ext": 3.5, "FAmount": "0.750", "Day": "2024-02-29", "Tm": "13:05:07.089",
    "Stamp": "2024-02-29T01:02:03.004", "SqlTs": "2024-02-29T23:59:58.123",
    "SqlTsOff": "2024-02-29T08:30:00.005-05:30", "Wide": "Zoë 漢字",
    "Raw": base64.b64encode(b"\xde\xad\xbe\xef").decode(), "VB": base64.b64encode(b"\1\2\3").decode(),
    "Pic": base64.b64encode(b"\x89PNG\0").decode(), "Addr": {"Street": "Main St 1", "Zip": 12345},
    "Tags": [7, 8, 9],
}
MEMO = 'line one\r\nline "two", with comma'


def expected_kinds():
    first = dict(FULL, ID=1, Amount="999.90", Name="first changed", Memo="new memo",
                 Lines=[{"Item": "bolt", "Qty": 10}, {"Item": "nut", "Qty": 11}])
    empty = {k: None for k in first}
    empty.update(ID=3, Lines=[])
    fourth = dict(FULL, ID=4, Amount="123.45", Name="fourth", Memo=MEMO,
                  Lines=[{"Item": "bolt", "Qty": 40}, {"Item": "nut", "Qty": 41}])
    return [first, empty, fourth]


class Export(ScratchTest):
    def export(self, source, target, name):
        out = self.path(name)
        self.ok("export", packet(source), "--to", target, "-o", out)
        return out

    def test_json_document_and_lines(self):
        with open(self.export("kinds.bin", "json", "k.json"), encoding="utf-8") as f:
            rows = json.load(f)
        self.assertEqual(rows, expected_kinds())
        self.assertEqual(list(rows[0])[:3], ["ID", "I8", "I16"])  # column order kept
        with open(self.export("kinds.bin", "jsonl", "k.jsonl"), encoding="utf-8") as f:
            self.assertEqual([json.loads(line) for line in f], rows)

    def test_csv_top_level_and_nested_files(self):
        out = self.export("kinds.bin", "csv", "k.csv")
        with open(out, newline="", encoding="utf-8") as f:
            table = list(csv.reader(f))
        header, body = table[0], table[1:]
        self.assertEqual(header[:3], ["ID", "I8", "I16"])
        self.assertIn("Addr.Street", header)
        self.assertEqual(header[-3:], ["Tags[0]", "Tags[1]", "Tags[2]"])
        self.assertNotIn("Lines", header)
        rows = [dict(zip(header, r)) for r in body]
        self.assertEqual([r["ID"] for r in rows], ["1", "3", "4"])
        self.assertEqual(rows[0]["I64"], "-9007199254740993")
        self.assertEqual(rows[0]["U64"], "18446744073709551615")
        self.assertEqual(rows[0]["Amount"], "999.90")
        self.assertEqual(rows[0]["Flag"], "true")
        self.assertEqual(rows[0]["Addr.Zip"], "12345")
        self.assertEqual(rows[2]["Memo"], MEMO)  # quotes, comma and line break survive
        self.assertEqual(rows[1]["Name"], "")
        with open(self.path("k.Lines.csv"), newline="", encoding="utf-8") as f:
            lines = list(csv.reader(f))
        self.assertEqual(lines, [["parent.ID", "Item", "Qty"], ["1", "bolt", "10"],
                                 ["1", "nut", "11"], ["4", "bolt", "40"], ["4", "nut", "41"]])

    def test_csv_three_levels_keyed_by_position(self):
        self.export("nested.bin", "csv", "n.csv")

        def read(name):
            with open(self.path(name), newline="", encoding="utf-8") as f:
                return list(csv.reader(f))

        self.assertEqual(read("n.csv"), [["ID", "Name"], ["1", "uno"], ["2", "two"]])
        self.assertEqual(read("n.Kids.csv"), [["parent.ID", "V"], ["1", "10"], ["2", "20"],
                                              ["2", "22"]])
        self.assertEqual(read("n.Kids.Grand.csv"), [["parent_row", "W"], ["1", "100"],
                                                    ["2", "200"], ["3", "220"]])
        self.assertEqual(read("n.Kids.Grand.Great.csv"), [["parent_row", "X"], ["1", "1000"],
                                                          ["2", "2001"], ["2", "2002"]])

    def test_sqlite_answers_queries_with_the_same_values(self):
        db = sqlite3.connect(self.export("kinds.bin", "sqlite", "k.sqlite"))
        self.addCleanup(db.close)
        cursor = db.execute('SELECT * FROM "data" ORDER BY "ID"')
        names = [d[0] for d in cursor.description]
        rows = [dict(zip(names, r)) for r in cursor.fetchall()]
        self.assertEqual([r["ID"] for r in rows], [1, 3, 4])
        first = rows[0]
        self.assertEqual(first["I64"], -9007199254740993)
        self.assertEqual(int(first["U64"]), 18446744073709551615)
        self.assertEqual(first["Flag"], 1)
        self.assertEqual(Decimal(str(first["Amount"])), Decimal("999.90"))
        self.assertEqual(first["Dbl"], -2.25)
        self.assertEqual(first["Day"], "2024-02-29")
        self.assertEqual(first["Pic"], b"\x89PNG\0")
        self.assertEqual(first["Raw"], b"\xde\xad\xbe\xef")
        self.assertEqual(first["Addr.Street"], "Main St 1")
        self.assertEqual(first["Tags[2]"], 9)
        self.assertEqual(rows[2]["Memo"], MEMO)
        self.assertIsNone(rows[1]["Name"])
        declared = {r[1]: r[2] for r in db.execute('PRAGMA table_info("data")')}
        self.assertEqual((declared["I64"], declared["Dbl"], declared["Amount"], declared["Pic"],
                          declared["Memo"]), ("INTEGER", "REAL", "NUMERIC", "BLOB", "TEXT"))
        lines = db.execute('SELECT d."ID", l."Item", l."Qty" FROM "data" d JOIN "data_Lines" l '
                           'ON l."_parent" = d."_rowid" ORDER BY d."ID", l."_rowid"').fetchall()
        self.assertEqual(lines, [(1, "bolt", 10), (1, "nut", 11), (4, "bolt", 40), (4, "nut", 41)])
        indexes = [r[1] for r in db.execute('PRAGMA index_list("data")')]
        self.assertIn("data_DEFAULT_ORDER", indexes)
        attrs = db.execute('SELECT "table_name", "name", "value" FROM "_packet_attributes"').fetchall()
        self.assertIn(("data", "TABLENAME", "KINDS"), attrs)
        self.assertEqual(db.execute("PRAGMA foreign_key_check").fetchall(), [])

    def test_sqlite_three_levels(self):
        db = sqlite3.connect(self.export("nested.bin", "sqlite", "n.sqlite"))
        self.addCleanup(db.close)
        joined = db.execute(
            'SELECT d."ID", k."V", g."W", x."X" FROM "data" d '
            'JOIN "data_Kids" k ON k."_parent" = d."_rowid" '
            'JOIN "data_Kids_Grand" g ON g."_parent" = k."_rowid" '
            'LEFT JOIN "data_Kids_Grand_Great" x ON x."_parent" = g."_rowid" '
            'ORDER BY d."ID", k."_rowid", g."_rowid", x."_rowid"').fetchall()
        self.assertEqual(joined, [(1, 10, 100, 1000), (2, 20, 200, 2001), (2, 20, 200, 2002),
                                  (2, 22, 220, None)])

    def test_default_output_name_and_failures(self):
        source = self.path("plain.bin")
        with open(packet("plain.bin"), "rb") as a, open(source, "wb") as b:
            b.write(a.read())
        self.ok("export", source, "--to", "json")
        with open(self.path("plain.json"), encoding="utf-8") as f:
            self.assertEqual([r["Code"] for r in json.load(f)], [30, 20, 10])
        # A failed export leaves an existing output as it was.
        with open(self.path("keep.json"), "w") as f:
            f.write("keep")
        with open(self.path("bad.bin"), "wb") as f:
            f.write(b"\x96\x19\xe0\xbd garbage")
        status, _, err = run("export", self.path("bad.bin"), "--to", "json", "-o",
                             self.path("keep.json"))
        self.assertEqual(status, 1)
        self.assertTrue(err.startswith("ostrel2xml: "), err)
        with open(self.path("keep.json")) as f:
            self.assertEqual(f.read(), "keep")
        self.assertEqual(sorted(os.listdir(self.dir)), ["bad.bin", "keep.json", "plain.bin",
                                                        "plain.json"])
        self.assertEqual(run("export", source, "--to", "xls")[0], 2)
        # The default output never replaces the packet itself.
        named_csv = self.path("t.csv")
        shutil.copy(source, named_csv)
        self.assertEqual(run("export", named_csv, "--to", "csv")[0], 2)
        with open(named_csv, "rb") as a, open(source, "rb") as b:
            self.assertEqual(a.read(), b.read())
        self.assertEqual(run("export", source)[0], 2)


if __name__ == "__main__":
    unittest.main()
