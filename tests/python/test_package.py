"""The ostrel2xml Python package: convert, convert_bytes, info and rows over the C libraries."""

import json
import os
import unittest

import ostrel2xml
from support import ScratchTest, packet


class Package(ScratchTest):
    def test_convert_files_and_bytes(self):
        out = self.path("nested.xml")
        ostrel2xml.convert(packet("nested.bin"), out, "xml-utf8")
        with open(packet("nested.bin"), "rb") as f:
            binary = f.read()
        with open(out, "rb") as f:
            self.assertEqual(f.read(), ostrel2xml.convert_bytes(binary, "xml-utf8"))
        back = ostrel2xml.convert_bytes(ostrel2xml.convert_bytes(binary, 1), "binary")
        self.assertEqual(ostrel2xml.convert_bytes(back, "binary"), back)

    def test_errors_carry_code_and_message(self):
        with self.assertRaises(ostrel2xml.Error) as e:
            ostrel2xml.convert_bytes(b"", "binary")
        self.assertEqual(e.exception.code, -2)
        self.assertEqual(e.exception.message, "Missing data provider or data packet")
        with self.assertRaises(ostrel2xml.Error) as e:
            ostrel2xml.convert(self.path("none.bin"), self.path("out.bin"))
        self.assertEqual(e.exception.code, -1)
        with self.assertRaises(ValueError):
            ostrel2xml.convert_bytes(b"x", "json")
        with self.assertRaises(ostrel2xml.Error):
            list(ostrel2xml.rows(self.path("none.bin")))

    def test_info_and_rows(self):
        doc = ostrel2xml.info(packet("kinds.bin"))
        self.assertEqual(doc["table"]["rows"]["live"], 3)
        self.assertNotIn("rows", ostrel2xml.info(packet("kinds.bin"), columns_only=True)["table"])
        rows = list(ostrel2xml.rows(packet("kinds.bin")))
        self.assertEqual([r["ID"] for r in rows], [1, 3, 4])
        self.assertEqual(rows[0]["U64"], 18446744073709551615)
        self.assertEqual(rows[0]["Lines"], [{"Item": "bolt", "Qty": 10}, {"Item": "nut", "Qty": 11}])
        nested = list(ostrel2xml.rows(packet("nested.bin")))
        self.assertEqual(nested[1]["Kids"][0]["Grand"][0]["Great"], [{"X": 2001}, {"X": 2002}])


if __name__ == "__main__":
    unittest.main()
