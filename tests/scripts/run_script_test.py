#!/usr/bin/env python3
"""scripts/run with arguments: when Ninja has nothing to build, only the command's own output
shows; a build that does work still shows its progress, and a failed build stops the command.
Run on a copy of the script in a small tree, with a stand-in `cmake` and program."""
import hashlib
import os
import shutil
import stat
import subprocess
import tempfile
import unittest

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))

FAKE_CMAKE = """#!/bin/sh
printf '%s' "$FAKE_BUILD_OUTPUT"
exit "${FAKE_BUILD_STATUS:-0}"
"""
FAKE_PROGRAM = """#!/bin/sh
echo "listed $*"
"""


def executable(path, text):
    with open(path, "w") as f:
        f.write(text)
    os.chmod(path, os.stat(path).st_mode | stat.S_IXUSR)


class RunScriptTests(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="zarn-run-")
        self.addCleanup(shutil.rmtree, self.dir, ignore_errors=True)
        scripts = os.path.join(self.dir, "scripts")
        os.makedirs(scripts)
        for name in ("run", "setup", "build-speed"):
            shutil.copy2(os.path.join(ROOT, "scripts", name), scripts)
        # The setup stamp is current and the build folder configured: only the build runs.
        with open(os.path.join(scripts, "setup"), "rb") as f:
            digest = hashlib.sha256(f.read()).hexdigest()
        cli = os.path.join(self.dir, "build", "release", "ZarnTorrentCLI")
        os.makedirs(cli)
        with open(os.path.join(self.dir, "build", ".setup-stamp"), "w") as f:
            f.write(digest + "\n")
        open(os.path.join(self.dir, "build", "release", "build.ninja"), "w").close()
        executable(os.path.join(cli, "zarntorrent"), FAKE_PROGRAM)
        self.bin = os.path.join(self.dir, "bin")
        os.makedirs(self.bin)
        executable(os.path.join(self.bin, "cmake"), FAKE_CMAKE)

    def run_script(self, build_output, status=0):
        env = dict(os.environ, PATH=self.bin + os.pathsep + os.environ.get("PATH", "/usr/bin:/bin"),
                   FAKE_BUILD_OUTPUT=build_output, FAKE_BUILD_STATUS=str(status))
        env.pop("ZARN_RUN_BUILD_DIR", None)
        return subprocess.run([os.path.join(self.dir, "scripts", "run"), "list", "--json"], cwd=self.dir, env=env,
                              capture_output=True, text=True, timeout=60)

    def test_build_lines_shown_only_when_the_build_did_something(self):
        cases = [
            # (Ninja's output, its status, expected stdout, expected stderr, expected exit status)
            ("[0/2] Re-checking globbed directories...\nninja: no work to do.\n", 0, "listed list --json\n", "", 0),
            ("[0/2] Re-checking globbed directories...\n[1/2] Building CXX object a.o\n[2/2] Linking CXX executable z\n",
             0, "listed list --json\n", "[1/2] Building CXX object a.o\n[2/2] Linking CXX executable z\n", 0),
            ("[1/2] Building CXX object a.o\nFAILED: a.o\nninja: build stopped: subcommand failed.\n", 1, "",
             "[1/2] Building CXX object a.o\nFAILED: a.o\nninja: build stopped: subcommand failed.\n", 1),
        ]
        for output, status, out, err, code in cases:
            with self.subTest(output=output):
                result = self.run_script(output, status)
                self.assertEqual(result.returncode, code, result.stderr)
                self.assertEqual(result.stdout, out)
                self.assertEqual(result.stderr, err)


if __name__ == "__main__":
    unittest.main(verbosity=2)
