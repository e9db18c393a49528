#!/usr/bin/env python3
"""scripts/check-layers on small trees written to a temporary folder, and on the real tree."""
import os
import subprocess
import sys
import tempfile
import unittest

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
CHECK = os.path.join(ROOT, "scripts", "check-layers")


def run(tree):
    return subprocess.run([sys.executable, CHECK, tree], capture_output=True, text=True)


# (case, the file written, its include, the message it must fail with, or None to pass)
CASES = [
    ("kit base folder includes a later base folder", "ZarnKit/Foundation/A.cpp",
     "ZarnKit/Logging/ZarnAppLogger.h", "kit folder Foundation may not include ZarnKit/Logging/ZarnAppLogger.h"),
    ("kit base includes a library above the base", "ZarnKit/Platform/A.h",
     "ZarnKit/Suite/ZarnSuiteApp.h", "kit folder Platform may not include ZarnKit/Suite/ZarnSuiteApp.h"),
    ("kit library includes a library it does not use", "ZarnKit/Design/A.cpp",
     "ZarnKit/Vision/ZarnVisionServices.h", "kit folder Design may not include"),
    ("kit includes the core", "ZarnKit/Suite/A.cpp",
     "ZarnTorrentCore/Metadata/InfoHash.h", "the kit may not include ZarnTorrentCore/Metadata/InfoHash.h"),
    ("kit includes Qt", "ZarnKit/Design/A.cpp", "QObject", "the kit may not include QObject"),
    ("kit folder of no library", "ZarnKit/Widgets/A.cpp", "ZarnKit/Foundation/JSON.h", "belongs to no kit library"),
    ("kit library includes a library it uses", "ZarnKit/Feedback/A.cpp", "ZarnKit/Net/HTTPClient.h", None),
    ("kit base folder includes an earlier one", "ZarnKit/Logging/A.cpp", "ZarnKit/Platform/SystemLog.h", None),
    ("core folder includes a later folder", "ZarnTorrentCore/Storage/A.cpp",
     "ZarnTorrentCore/Swarm/TorrentSwarmSession.h", "Storage may not include"),
    ("core includes the Qt kit", "ZarnTorrentCore/Engine/A.cpp", "ZarnKitUI/ZarnFeedback.h", "the core may not include"),
    ("Qt kit includes the core", "ZarnKitUI/A.cpp", "ZarnTorrentCore/Model/TorrentSnapshot.h",
     "the Qt kit may not include"),
    ("command-line program includes the engine", "ZarnTorrentCLI/A.cpp", "ZarnTorrentCore/Engine/TorrentEngine.h",
     "the command-line program may not include ZarnTorrentCore/Engine/TorrentEngine.h"),
    ("command-line program includes the Qt kit", "ZarnTorrentCLI/A.cpp", "ZarnKitUI/ZarnKitServices.h",
     "the command-line program may not include ZarnKitUI/ZarnKitServices.h"),
    ("command-line program includes Qt", "ZarnTorrentCLI/A.cpp", "QtCore/QString",
     "the command-line program may not include QtCore/QString"),
    ("command-line program includes search and the kit", "ZarnTorrentCLI/A.cpp",
     "ZarnTorrentCore/Search/DynamicSearchProvider.h", None),
    ("desktop program includes engine internals", "ZarnTorrent/Views/A.cpp",
     "ZarnTorrentCore/Engine/TorrentEngine.h", "reaches the engine only through"),
    ("desktop program includes a swarm header", "ZarnTorrent/A.h",
     "ZarnTorrentCore/Swarm/TorrentSwarmSession.h", "reaches the engine only through"),
    ("desktop program includes the command-line program", "ZarnTorrent/A.cpp", "ZarnTorrentCLI/ZarnTorrentCLI.h",
     "the desktop program may not include"),
    ("desktop program includes the narrow engine header", "ZarnTorrent/Common/A.cpp",
     "ZarnTorrentCore/Engine/EngineAPI.h", None),
    ("desktop program includes records", "ZarnTorrent/App/A.cpp", "ZarnTorrentCore/Model/TorrentSnapshot.h", None),
    ("desktop program includes metadata", "ZarnTorrent/Features/Inspector/A.cpp", "ZarnTorrentCore/Metadata/InfoHash.h", None),
    ("desktop program includes the Qt kit", "ZarnTorrent/Common/A.cpp", "ZarnKitUI/ZarnKitServices.h", None),
    ("desktop file beside the folders", "ZarnTorrent/A.cpp", "ZarnTorrent/Common/TorrentViewModel.h",
     "the desktop program's files live in App/, Common/ or Features/<Feature>/"),
    ("desktop file in a folder of its own", "ZarnTorrent/Shell/A.h", "QtGui/QColor",
     "the desktop program's files live in App/, Common/ or Features/<Feature>/"),
    ("desktop file beside the features", "ZarnTorrent/Features/A.h", "QtGui/QColor",
     "the desktop program's files live in App/, Common/ or Features/<Feature>/"),
    ("desktop file below a feature's folder", "ZarnTorrent/Features/Shell/Tray/A.h", "QtGui/QColor",
     "the desktop program's files live in App/, Common/ or Features/<Feature>/"),
    ("shell includes another feature", "ZarnTorrent/Features/Shell/A.cpp",
     "ZarnTorrent/Features/CreateTorrent/CreateTorrentSheetModel.h",
     "feature Shell may not include ZarnTorrent/Features/CreateTorrent/CreateTorrentSheetModel.h"),
    ("shell includes itself, common, Qt and the records", "ZarnTorrent/Features/Shell/A.cpp",
     "ZarnTorrentCore/Model/TorrentDockProgressPlanner.h", None),
    ("feature includes another feature", "ZarnTorrent/Features/Inspector/A.cpp",
     "ZarnTorrent/Features/Transfers/WorkspacePresenter.h",
     "feature Inspector may not include ZarnTorrent/Features/Transfers/WorkspacePresenter.h"),
    ("feature includes the program", "ZarnTorrent/Features/RSS/A.h", "ZarnTorrent/App/ZarnTorrentApp.h",
     "feature RSS may not include ZarnTorrent/App/ZarnTorrentApp.h"),
    ("common includes a feature", "ZarnTorrent/Common/A.cpp", "ZarnTorrent/Features/Settings/SettingsPageLogic.h",
     "Common/ may not include ZarnTorrent/Features/Settings/SettingsPageLogic.h"),
    ("feature includes itself, common, the Qt kit and records", "ZarnTorrent/Features/Discover/A.cpp",
     "ZarnTorrent/Features/Discover/DiscoverPageLogic.h", None),
    ("feature includes common", "ZarnTorrent/Features/Discover/A.cpp", "ZarnTorrent/Common/TorrentViewModel.h", None),
    ("program includes a feature", "ZarnTorrent/App/A.cpp", "ZarnTorrent/Features/Discover/DiscoverPagePresenter.h",
     None),
]


class CheckLayersTests(unittest.TestCase):
    def test_cases(self):
        for case, path, included, message in CASES:
            with self.subTest(case), tempfile.TemporaryDirectory() as tree:
                file = os.path.join(tree, path)
                os.makedirs(os.path.dirname(file))
                with open(file, "w") as f:
                    f.write(f"#pragma once\n\n#include <{included}>\n" if included.startswith("Q")
                            else f'#include "{included}"\n')
                result = run(tree)
                if message is None:
                    self.assertEqual(result.returncode, 0, result.stderr)
                else:
                    self.assertEqual(result.returncode, 1)
                    self.assertIn(path + ": ", result.stderr)
                    self.assertIn(message, result.stderr)

    def test_model_record_reaching_asio_through_a_header(self):
        with tempfile.TemporaryDirectory() as tree:
            for path, text in [("ZarnTorrentCore/Model/Record.h", '#include "ZarnTorrentCore/Metadata/Helper.h"\n'),
                               ("ZarnTorrentCore/Metadata/Helper.h", '#include "ZarnKit/Runtime/Clock.h"\n'),
                               ("ZarnKit/Runtime/Clock.h", '#include "ZarnKit/Runtime/Task.h"\n'),
                               ("ZarnKit/Runtime/Task.h", "#include <asio/awaitable.hpp>\n")]:
                os.makedirs(os.path.join(tree, os.path.dirname(path)), exist_ok=True)
                with open(os.path.join(tree, path), "w") as f:
                    f.write(text)
            result = run(tree)
            self.assertEqual(result.returncode, 1)
            self.assertIn("ZarnTorrentCore/Model/Record.h: Model records stay free of Asio", result.stderr)

    # (case, the desktop program's line, whether it is refused)
    BY_NAME = [
        ("a property read by name", 'auto* o = vm->property("inspector").value<QObject*>();', True),
        ("a property written by name", 'item->setProperty("visible", true);', True),
        ("a method invoked by name", 'QMetaObject::invokeMethod(target, "copyMagnetID", Qt::QueuedConnection);', True),
        ("a method invoked by name on the next line", 'QMetaObject::invokeMethod(\n    inspector,\n    "run");', True),
        ("a method named by a variable", "QMetaObject::invokeMethod(inspector, method, Q_ARG(QString, id));", True),
        ("a string connection", "connect(a, SIGNAL(changed()), b, SLOT(refresh()));", True),
        ("a method looked up by name", 'o->metaObject()->indexOfMethod("run(QString)");', True),
        ("a lambda queued on the loop", "QMetaObject::invokeMethod(this, [this] { refresh(); }, Qt::QueuedConnection);",
         False),
        ("a callable queued on the loop", "QMetaObject::invokeMethod(window, showMain);", False),
        ("a typed call", "viewModel_->commands()->copyMagnet(t);", False),
        ("a comment about a name", '// the old code read property("inspector")', False),
        ("a property that is declared", "Q_PROPERTY(bool busy READ busy NOTIFY busyChanged)", False),
    ]

    def test_calls_by_name_in_the_desktop_program(self):
        for case, line, refused in self.BY_NAME:
            with self.subTest(case), tempfile.TemporaryDirectory() as tree:
                path = "ZarnTorrent/Features/Transfers/A.cpp"
                os.makedirs(os.path.join(tree, os.path.dirname(path)))
                with open(os.path.join(tree, path), "w") as f:
                    f.write(f"void f() {{\n  {line}\n}}\n")
                result = run(tree)
                if refused:
                    self.assertEqual(result.returncode, 1, case)
                    self.assertIn(path + ": calls by name", result.stderr)
                else:
                    self.assertEqual(result.returncode, 0, result.stderr)

    def test_real_tree_passes(self):
        result = run(ROOT)
        self.assertEqual(result.returncode, 0, result.stderr)


if __name__ == "__main__":
    unittest.main()
