#!/usr/bin/env python3
"""scripts/setup with the package tools stood in for: the package manager's output goes to
build/setup.log, the terminal gets one line, and a failure shows the log's tail."""
import os
import shutil
import stat
import subprocess
import tempfile
import unittest

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))

# Stand-ins: every package is missing, sudo runs its command, apt-get talks a lot and
# fails when FAKE_APT_FAIL names its step.
TOOLS = {
    "dpkg-query": "#!/bin/sh\nexit 1\n",
    "sudo": '#!/bin/sh\nexec "$@"\n',
    "apt-get": """#!/bin/sh
i=0
while [ $i -lt 1100 ]; do echo "apt $1 line $i"; i=$((i + 1)); done
echo "apt $1 warning" >&2
if [ "$FAKE_APT_FAIL" = "$1" ]; then echo "E: Unable to locate package nothing-such" >&2; exit 100; fi
echo "$@" >>"$FAKE_APT_CALLS"
""",
}


class SetupScript(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, self.dir)
        self.root = os.path.join(self.dir, "clone")
        os.makedirs(os.path.join(self.root, "scripts"))
        shutil.copy(os.path.join(ROOT, "scripts", "setup"), os.path.join(self.root, "scripts", "setup"))
        self.bin = os.path.join(self.dir, "bin")
        os.makedirs(self.bin)
        for name, text in TOOLS.items():
            path = os.path.join(self.bin, name)
            with open(path, "w") as f:
                f.write(text)
            os.chmod(path, stat.S_IRWXU)
        self.calls = os.path.join(self.dir, "calls")
        self.log = os.path.join(self.root, "build", "setup.log")

    def run_setup(self, *args, fail=""):
        env = dict(os.environ, PATH=self.bin + os.pathsep + os.environ["PATH"], FAKE_APT_FAIL=fail,
                   FAKE_APT_CALLS=self.calls)
        return subprocess.run([os.path.join(self.root, "scripts", "setup"), *args], env=env, capture_output=True,
                              text=True, stdin=subprocess.DEVNULL, timeout=120)

    def test_installs_quietly_with_the_output_in_the_log(self):
        done = self.run_setup("--once")
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertEqual(done.stdout, "")
        self.assertEqual(done.stderr.splitlines(), [done.stderr.strip()], done.stderr)
        self.assertIn("build/setup.log", done.stderr)
        with open(self.log) as f:
            log = f.read()
        self.assertIn("apt update line 1099", log)
        self.assertIn("apt install line 1099", log)
        self.assertIn("apt install warning", log)
        with open(self.calls) as f:
            self.assertIn("qt6-base-dev", f.read())
        self.assertTrue(os.path.exists(os.path.join(self.root, "build", ".setup-stamp")))
        # The stamp answers the next call at once: no install, no line.
        again = self.run_setup("--once")
        self.assertEqual((again.returncode, again.stdout, again.stderr), (0, "", ""))

    def test_a_failure_shows_the_logs_tail_and_where_it_is(self):
        for step in ("update", "install"):
            with self.subTest(step=step):
                failed = self.run_setup("--tests", "--once", fail=step)
                self.assertEqual(failed.returncode, 100)
                self.assertEqual(failed.stdout, "")
                self.assertIn("E: Unable to locate package nothing-such", failed.stderr)
                self.assertIn(self.log, failed.stderr)
                self.assertLess(len(failed.stderr.splitlines()), 40)
                self.assertFalse(os.path.exists(os.path.join(self.root, "build", ".setup-tests-stamp")))


if __name__ == "__main__":
    unittest.main()
