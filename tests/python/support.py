"""What the Python tests share: the built command and libraries, the packets made by
make_feature_packets, scratch folders and running the command."""

import os
import shutil
import subprocess
import tempfile
import unittest

CLI = os.environ["OSTREL2XML_CLI"]
PACKETS = os.environ["OSTREL2XML_PACKETS"]


def packet(name):
    return os.path.join(PACKETS, name)


def run(*args):
    """Runs the command; returns (exit status, stdout, stderr) as text."""
    r = subprocess.run([CLI, *args], capture_output=True, stdin=subprocess.DEVNULL, timeout=600)
    return r.returncode, r.stdout.decode("utf-8"), r.stderr.decode("utf-8")


class ScratchTest(unittest.TestCase):
    """A test with a fresh folder of its own."""

    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="ostrel2xml-test-")
        self.addCleanup(shutil.rmtree, self.dir, True)

    def path(self, name):
        return os.path.join(self.dir, name)

    def ok(self, *args):
        status, out, err = run(*args)
        self.assertEqual(status, 0, err)
        return out
