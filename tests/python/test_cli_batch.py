"""ostrel2xml convert and export over many files: 1,000 small packets, and a mix with corrupt
ones, with parallel jobs; one line per failure, a summary, exit status 1 when any failed."""

import json
import os
import pty
import shutil
import unittest

from support import CLI, ScratchTest, packet, run


def run_on_terminal(*args):
    """Runs the command with a terminal as its standard output and error; returns its status
    and what it wrote there."""
    env = dict(os.environ, OSTREL2XML_PROGRESS_AFTER_MS="0")
    pid, fd = pty.fork()
    if pid == 0:
        os.execve(CLI, [CLI, *args], env)
    out = b""
    while True:
        try:
            chunk = os.read(fd, 65536)
        except OSError:  # the terminal closes with the program
            break
        if not chunk:
            break
        out += chunk
    os.close(fd)
    _, status = os.waitpid(pid, 0)
    return os.waitstatus_to_exitcode(status), out.decode("utf-8", "replace")


class Batch(ScratchTest):
    def make_inputs(self, count, corrupt=()):
        folder = self.path("in")
        os.mkdir(folder)
        with open(packet("plain.bin"), "rb") as f:
            good = f.read()
        files = []
        for i in range(count):
            name = os.path.join(folder, "p%04d.bin" % i)
            with open(name, "wb") as f:
                f.write(good[: len(good) // 2] if i in corrupt else good)
            files.append(name)
        return files

    def test_thousand_packets_in_parallel(self):
        files = self.make_inputs(1000)
        out = self.path("out")
        status, _, err = run("convert", "--format", "xml-utf8", "--out-dir", out, "-j", "8", *files)
        self.assertEqual(status, 0, err)
        self.assertRegex(err, r"converted 1000 of 1000 files \(0 failed\)")
        written = sorted(os.listdir(out))
        self.assertEqual(len(written), 1000)
        self.assertEqual(written[0], "p0000.xml")
        # Every output is the single conversion's.
        single = self.path("single.xml")
        self.ok(packet("plain.bin"), single, "--format", "xml-utf8")
        with open(single, "rb") as a, open(os.path.join(out, "p0999.xml"), "rb") as b:
            self.assertEqual(a.read(), b.read())

    def test_mix_with_corrupt_packets(self):
        corrupt = {3, 10, 11}
        files = self.make_inputs(20, corrupt)
        files.append(self.path("missing.bin"))
        out = self.path("out")
        status, _, err = run("convert", "--format", "binary", "--out-dir", out, "-j", "4", *files)
        self.assertEqual(status, 1)
        failures = [l for l in err.splitlines() if l.startswith("ostrel2xml: ") and ": " in l[12:]]
        failed = sorted(l.split(": ")[1] for l in failures if "files" not in l)
        self.assertEqual(failed, sorted([files[i] for i in corrupt] + [files[-1]]))
        self.assertIn("converted 17 of 21 files (4 failed)", err)
        self.assertEqual(len(os.listdir(out)), 17)  # no output, not even a partial one, for failures

    def test_export_many_and_quiet(self):
        files = self.make_inputs(5)
        out = self.path("out")
        status, _, err = run("export", "--to", "jsonl", "--out-dir", out, "--quiet", *files)
        self.assertEqual((status, err), (0, ""))
        with open(os.path.join(out, "p0004.jsonl"), encoding="utf-8") as f:
            self.assertEqual([json.loads(l)["Code"] for l in f], [30, 20, 10])

    def test_outputs_with_the_same_name_are_refused(self):
        files = self.make_inputs(1)
        other = self.path("p0000.xml")
        shutil.copy(packet("nested.xml"), other)
        status, _, err = run("convert", "--format", "binary", "--out-dir", self.path("out"),
                             files[0], other)
        self.assertEqual(status, 1)
        self.assertIn("another input writes", err)

    def test_progress_only_on_a_terminal_and_not_quiet(self):
        files = self.make_inputs(30)
        status, shown = run_on_terminal("convert", "--format", "xml", "--out-dir",
                                        self.path("a"), "-j", "2", *files)
        self.assertEqual(status, 0, shown)
        self.assertIn("\r[", shown)
        self.assertIn(" files ", shown)
        self.assertIn("MB/s", shown)
        status, shown = run_on_terminal("convert", "--format", "xml", "--out-dir",
                                        self.path("b"), "--quiet", *files)
        self.assertEqual((status, shown), (0, ""))
        status, _, err = run("convert", "--format", "xml", "--out-dir", self.path("c"), *files)
        self.assertEqual(status, 0)
        self.assertNotIn("\r", err)  # not a terminal: the summary only
        status, shown = run_on_terminal("export", packet("kinds.bin"), "--to", "json", "-o",
                                        self.path("k.json"))
        self.assertEqual(status, 0, shown)

    def test_usage(self):
        for args in (["convert", "--out-dir", "x", "a"], ["convert", "--format", "xml", "a"],
                     ["convert", "--format", "xml", "--out-dir", "x"],
                     ["convert", "--format", "xml", "--out-dir", "x", "-j", "0", "a"]):
            self.assertEqual(run(*args)[0], 2, args)


if __name__ == "__main__":
    unittest.main()
