"""ostrel2xml info, commit, changes, merge, apply and reconcile, run as a program on packets with every column kind, a
change log with before-images and deleted rows, and nested tables three levels deep."""

import json
import os
import unittest

from support import ScratchTest, packet, run


class Info(ScratchTest):
    def test_json_tells_form_columns_counts_log_and_keys(self):
        doc = json.loads(self.ok("info", packet("kinds.bin"), "--json"))
        self.assertEqual(doc["form"], "binary")
        table = doc["table"]
        names = [c["name"] for c in table["columns"]]
        self.assertEqual(len(names), 28)
        self.assertEqual(names[:4], ["ID", "I8", "I16", "I64"])
        amount = table["columns"][names.index("Amount")]
        self.assertEqual((amount["type"], amount["width"], amount["decimals"]), ("Bcd", 10, 2))
        self.assertEqual(table["columns"][names.index("Memo")]["subtype"], "Text")
        addr = table["columns"][names.index("Addr")]
        self.assertEqual([f["name"] for f in addr["fields"]], ["Street", "Zip"])
        tags = table["columns"][names.index("Tags")]
        self.assertEqual((tags["width"], tags["element"]["type"]), (3, "Int32"))
        lines = table["columns"][names.index("Lines")]["table"]
        self.assertEqual([c["name"] for c in lines["columns"]], ["Item", "Qty"])
        self.assertEqual(table["rows"], {"total": 5, "live": 3, "original": 1, "inserted": 1,
                                         "modified": 1, "deleted": 1, "beforeImages": 1})
        self.assertEqual(table["changeLog"], 3)
        self.assertEqual(table["keys"][0]["name"], "DEFAULT_ORDER")
        self.assertEqual([f["column"] for f in table["keys"][0]["fields"]], ["ID"])
        attrs = {a["name"]: a["value"] for a in table["attributes"]}
        self.assertEqual(attrs, {"DEFAULT_ORDER": [1], "TABLENAME": "KINDS",
                                 "PROVIDER_NOTE": "Grüße"})

    def test_nested_levels_and_xml_form(self):
        doc = json.loads(self.ok("info", packet("nested.xml"), "--json"))
        self.assertEqual((doc["form"], doc["encoding"]), ("xml", "UTF-8"))
        kids = doc["table"]["columns"][2]["table"]
        grand = kids["columns"][1]["table"]
        great = grand["columns"][1]["table"]
        self.assertEqual([c["name"] for c in great["columns"]], ["X"])
        self.assertEqual(kids["rows"]["deleted"], 1)
        self.assertEqual(great["rows"], {"total": 4, "live": 3, "original": 1, "inserted": 1,
                                         "modified": 1, "deleted": 0, "beforeImages": 1})
        self.assertEqual(great["changeLog"], 2)

    def test_columns_only_reads_no_rows(self):
        doc = json.loads(self.ok("info", packet("kinds.bin"), "--json", "--columns"))
        self.assertEqual(len(doc["table"]["columns"]), 28)
        self.assertNotIn("rows", doc["table"])
        text = self.ok("info", packet("kinds.bin"), "--columns")
        self.assertNotIn("Rows:", text)

    def test_text_for_people(self):
        text = self.ok("info", packet("kinds.bin"))
        for expected in ("binary packet, version", "Amount", "width 10, decimals 2",
                         "subtype Text", "    Street", "Rows: 5 in the packet, 3 live",
                         "before-images 1", "Change log: 3 entries", "Key DEFAULT_ORDER: ID",
                         "@TABLENAME = KINDS (string)"):
            self.assertIn(expected, text)

    def test_failures(self):
        status, _, err = run("info", self.path("missing.bin"))
        self.assertEqual(status, 1)
        self.assertTrue(err.startswith("ostrel2xml: Cannot open file"), err)
        with open(self.path("bad.bin"), "wb") as f:
            f.write(b"<DATAPACKET")
        status, _, err = run("info", self.path("bad.bin"))
        self.assertEqual(status, 1)
        self.assertTrue(err.startswith("ostrel2xml: "), err)
        self.assertEqual(run("info")[0], 2)
        self.assertEqual(run("info", "a", "b")[0], 2)
        self.assertEqual(run("info", "a", "--bogus")[0], 2)


class Exported(ScratchTest):
    """A test that reads a packet's rows through export."""

    def rows(self, path):
        self.ok("export", path, "--to", "jsonl", "-o", self.path("rows.jsonl"))
        with open(self.path("rows.jsonl"), encoding="utf-8") as f:
            return [json.loads(line) for line in f]


class CommitAndChanges(Exported):
    def test_commit_writes_the_live_rows_without_log(self):
        for form in ("binary", "xml", "xml-utf8"):
            out = self.path("committed." + form)
            self.ok("commit", packet("nested.bin"), out, "--format", form)
            doc = json.loads(self.ok("info", out, "--json"))
            self.assertEqual(doc["table"]["changeLog"], 0)
            self.assertEqual(doc["table"]["rows"]["total"], 2)
            self.assertEqual(self.rows(out), [
                {"ID": 1, "Name": "uno", "Kids": [
                    {"V": 10, "Grand": [{"W": 100, "Great": [{"X": 1000}]}]}]},
                {"ID": 2, "Name": "two", "Kids": [
                    {"V": 20, "Grand": [{"W": 200, "Great": [{"X": 2001}, {"X": 2002}]}]},
                    {"V": 22, "Grand": [{"W": 220, "Great": []}]}]}])

    def test_changes_then_commit_round_trips_the_change_set(self):
        first = self.path("delta.bin")
        self.ok("changes", packet("nested.bin"), first)
        doc = json.loads(self.ok("info", first, "--json"))
        self.assertTrue(doc["table"]["changeSet"])
        self.assertEqual(doc["table"]["rows"]["total"], 5)
        # Through the XML form and back, and through commit: the same change set.
        again = self.path("again.bin")
        self.ok("commit", first, again)
        with open(first, "rb") as a, open(again, "rb") as b:
            self.assertEqual(a.read(), b.read())
        xml_again = self.path("again.xml")
        self.ok("commit", first, xml_again, "--format", "xml")
        twice = self.path("twice.xml")
        self.ok("commit", xml_again, twice, "--format", "xml")
        with open(xml_again, "rb") as a, open(twice, "rb") as b:
            self.assertEqual(a.read(), b.read())

    def test_nothing_pending(self):
        status, _, err = run("changes", packet("plain.bin"), self.path("d.bin"))
        self.assertEqual(status, 1)
        self.assertEqual(err.strip(), "ostrel2xml: Delta is empty.")


class Merge(Exported):
    def test_newer_rows_replace_the_matching_rows(self):
        # keyed: IDs 1, 2 and an inserted 3, one kid each; keyed_newer: 4, 2 "TWO", 3 "THREE".
        merged = [{"ID": 1, "Name": "one", "Kids": [{"V": 10}]},
                  {"ID": 2, "Name": "TWO", "Kids": [{"V": 20}]},
                  {"ID": 3, "Name": "THREE", "Kids": [{"V": 30}]}]
        for newer, form in (("keyed_newer.bin", "binary"), ("keyed_newer.xml", "xml")):
            out = self.path("merged." + form)
            self.ok("merge", packet("keyed.bin"), packet(newer), out, "--format", form)
            self.assertEqual(self.rows(out), merged)
            doc = json.loads(self.ok("info", out, "--json"))
            self.assertEqual(doc["table"]["changeLog"], 1)
            self.assertEqual(doc["table"]["rows"]["inserted"], 1)

    def test_failures(self):
        status, _, err = run("merge", packet("nested.bin"), packet("keyed_newer.bin"),
                             self.path("m.bin"))
        self.assertEqual(status, 1)
        self.assertEqual(err.strip(), "ostrel2xml: Operation not applicable.")
        status, _, err = run("merge", packet("keyed.bin"), packet("plain.bin"), self.path("m.bin"))
        self.assertEqual(status, 1)
        self.assertEqual(err.strip(), "ostrel2xml: Mismatch in datapacket.")
        status, _, _ = run("merge", packet("keyed.bin"), self.path("m.bin"))
        self.assertEqual(status, 2)


class Apply(ScratchTest):
    def test_an_accepted_change_set_gives_the_committed_packet(self):
        committed = self.path("committed.bin")
        self.ok("commit", packet("nested.bin"), committed)
        for form in ("binary", "xml"):
            delta = self.path("delta." + form)
            self.ok("changes", packet("nested.bin"), delta, "--format", form)
            out = self.path("applied.bin")
            self.ok("apply", packet("nested.bin"), delta, out)
            with open(committed, "rb") as a, open(out, "rb") as b:
                self.assertEqual(a.read(), b.read())

    def test_other_changes_are_refused(self):
        delta = self.path("delta.bin")
        self.ok("changes", packet("nested.bin"), delta)
        out = self.path("applied.bin")
        status, _, err = run("apply", packet("keyed.bin"), delta, out)
        self.assertEqual(status, 1)
        self.assertEqual(err.strip(), "ostrel2xml: Mismatch in datapacket.")
        self.assertFalse(os.path.exists(out))
        self.assertEqual(run("apply", packet("keyed.bin"), delta)[0], 2)


class Reconcile(ScratchTest):
    def test_rejected_changes_stay_pending_and_are_printed(self):
        for errors in ("keyed_errors.bin", "keyed_errors.xml"):
            out = self.path("reconciled.bin")
            printed = self.ok("reconcile", packet("keyed.bin"), packet(errors), out)
            self.assertEqual(printed, "rejected: change 1: Duplicate key (code 9)\n")
            doc = json.loads(self.ok("info", out, "--json"))
            self.assertEqual(doc["table"]["changeLog"], 1)
            self.assertEqual(doc["table"]["rows"]["inserted"], 1)

    def test_an_answer_naming_other_changes_is_refused(self):
        out = self.path("reconciled.bin")
        status, _, err = run("reconcile", packet("plain.bin"), packet("keyed_errors.bin"), out)
        self.assertEqual(status, 1)
        self.assertEqual(err.strip(), "ostrel2xml: Mismatch in datapacket.")
        self.assertFalse(os.path.exists(out))


class Version(unittest.TestCase):
    def test_version_and_help_of_every_subcommand(self):
        status, out, _ = run("--version")
        self.assertEqual(status, 0)
        self.assertRegex(out, r"^ostrel2xml \d+\.\d+\.\d+\n$")
        for command in ("info", "commit", "changes", "merge", "apply", "reconcile", "export",
                        "convert"):
            status, out, _ = run(command, "--help")
            self.assertEqual(status, 0, command)
            self.assertIn("usage: ostrel2xml " + command, out)

    def test_plain_conversion_still_works(self):
        status, out, _ = run("--help")
        self.assertEqual(status, 0)
        self.assertIn("usage: ostrel2xml SOURCE DEST", out)


if __name__ == "__main__":
    unittest.main()
