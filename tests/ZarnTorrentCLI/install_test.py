#!/usr/bin/env python3
"""The command-line pair as `cmake --install` puts it into a prefix: both programs land in
bin/, a command that needs the full program runs, and with that program removed the
quick program still answers `list` and `status` and says what is missing for everything else.

    install_test.py BUILD_DIR
"""
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

BUILD = None


class CLIInstall(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, self.dir)
        self.prefix = os.path.join(self.dir, "prefix")
        # A home of its own: the programs read and write only there.
        home = os.path.join(self.dir, "home")
        os.makedirs(home)
        self.env = dict(os.environ, HOME=home, XDG_DATA_HOME=os.path.join(home, "data"),
                        XDG_CONFIG_HOME=os.path.join(home, "config"))

    def run_installed(self, *args):
        return subprocess.run([os.path.join(self.prefix, "bin", "zarntorrent"), *args], env=self.env,
                              capture_output=True, text=True, stdin=subprocess.DEVNULL, timeout=120)

    def test_installs_both_and_names_a_missing_partner(self):
        installed = subprocess.run(["cmake", "--install", BUILD, "--prefix", self.prefix], capture_output=True,
                                   text=True, timeout=300)
        self.assertEqual(installed.returncode, 0, installed.stdout + installed.stderr)
        bin_dir = os.path.join(self.prefix, "bin")
        for name in ("zarntorrent", "zarntorrent-full"):
            self.assertTrue(os.access(os.path.join(bin_dir, name), os.X_OK), f"{name} not installed")

        version = self.run_installed("version")
        self.assertEqual(version.returncode, 0, version.stderr)
        self.assertNotEqual(version.stdout, "")

        os.remove(os.path.join(bin_dir, "zarntorrent-full"))
        for args in (["list"], ["status"]):
            with self.subTest(args=args):
                answered = self.run_installed(*args)
                self.assertEqual(answered.returncode, 0, answered.stderr)
                self.assertNotEqual(answered.stdout, "")
        for args in (["version"], ["add", "magnet:?xt=urn:btih:" + "ab" * 20]):
            with self.subTest(args=args):
                alone = self.run_installed(*args)
                self.assertNotEqual(alone.returncode, 0)
                self.assertEqual(alone.stdout, "")
                self.assertIn("zarntorrent-full", alone.stderr)
                self.assertIn(os.path.join(bin_dir, "zarntorrent-full"), alone.stderr)
                self.assertIn("No such file or directory", alone.stderr)


if __name__ == "__main__":
    BUILD = sys.argv.pop(1)
    unittest.main()
