#!/usr/bin/env python3
"""scripts/check-headers on a small tree with its own compile_commands.json."""
import json
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
CHECK = os.path.join(ROOT, "scripts", "check-headers")

FILES = {
    "lib/Whole.h": "#pragma once\n#include <vector>\nstruct Whole { std::vector<int> items; };\n",
    # Leans on whatever came before it, as a unity batch hides.
    "lib/Leaning.h": "#pragma once\nstruct Leaning { std::vector<int> items; };\n",
    # Converts a pointer to a class it only declares.
    "lib/Declared.h": "#pragma once\nstruct Base {};\nstruct Thing;\n"
                      "inline Base* asBase(Thing* t) { return t; }\n",
    "lib/Whole.cpp": '#include "lib/Whole.h"\n#include "lib/Leaning.h"\n',
}


class CheckHeaders(unittest.TestCase):
    def setUp(self):
        self.tree = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, self.tree)
        for name, text in FILES.items():
            path = os.path.join(self.tree, name)
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "w") as f:
                f.write(text)
        self.build = os.path.join(self.tree, "build")
        os.makedirs(self.build)
        source = os.path.join(self.tree, "lib", "Whole.cpp")
        with open(os.path.join(self.build, "compile_commands.json"), "w") as f:
            json.dump([{"directory": self.build, "file": source,
                        "command": f"c++ -I{self.tree} -std=c++20 -Wall -O2 -g -fsanitize=address "
                                   f"-o Whole.o -c {source}"}], f)

    def check(self, *headers):
        return subprocess.run([sys.executable, CHECK, "--build", self.build, "--jobs", "2",
                               *[os.path.join(self.tree, "lib", h) for h in headers]],
                              capture_output=True, text=True, timeout=300)

    def test_names_each_header_that_needs_another_first(self):
        result = self.check("Whole.h", "Leaning.h", "Declared.h")
        self.assertEqual(result.returncode, 1)
        self.assertIn("Leaning.h does not compile on its own", result.stderr)
        self.assertIn("Declared.h does not compile on its own", result.stderr)
        self.assertNotIn("Whole.h does not", result.stderr)
        self.assertIn("1 of 3 headers compile on their own", result.stdout)

    def test_a_passing_header_is_compiled_again_only_when_it_changed(self):
        self.assertEqual(self.check("Whole.h").returncode, 0)
        with open(os.path.join(self.build, "header-check.json")) as f:
            kept = json.load(f)
        self.assertIn(os.path.join(self.tree, "lib", "Whole.h"), kept)
        # A change to the header is seen: now it leans on another.
        with open(os.path.join(self.tree, "lib", "Whole.h"), "w") as f:
            f.write("#pragma once\nstruct Whole { std::vector<int> items; };\n")
        self.assertEqual(self.check("Whole.h").returncode, 1)


if __name__ == "__main__":
    unittest.main()
