"""scripts/check-layout against small source trees and build folders: every form of an upward include, a
forbidden library and a folder it cannot check is reported, and a sound tree passes."""

import os
import shutil
import subprocess
import sys
import tempfile
import unittest

SCRIPT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "scripts", "check-layout")

# A sound tree: every include runs downwards, in each form the check reads.
SOUND = {
    "datamodel/record.h": "#pragma once\n#include <string>\n",
    "link/channel.h": '#include "datamodel/record.h"\n',
    "server/http/request.h": "#include <datamodel/record.h>\n",
    "server/policy/policy.h": '#include "../http/request.h"\n#include "server/http/request.h"\n',
    "server/core.h": '#include "policy/policy.h"\n#include "link/channel.h"\n#include <QObject>\n',
    "server/gui/window.h": '#include "server/core.h"\n',
    "server/app/main.cpp": '#include "server/gui/window.h"\n#include "../gui/window.h"\n',
    "config/model.h": '  #  include   "link/channel.h"\n',
    "config/gui/form.h": '#include "config/model.h"\n',
    "config/app/main.cpp": '#include "config/gui/form.h"\n',
    "tray/monitor.h": '#include "config/model.h"\n',
    "tray/gui/icon.h": '#include "../monitor.h"\n',
}

SOUND_LINK = ("build config/app/DvFTPCfg: CXX_EXECUTABLE_LINKER__DvFTPCfg_Debug config/app/main.cpp.o"
              " | config/libconfig.a\n"
              "  LINK_LIBRARIES = config/libconfig.a  link/liblink.a  /usr/lib/libQt6Widgets.so.6.4.2  -lpam\n"
              "build tray/app/PvxTray: CXX_EXECUTABLE_LINKER__PvxTray_Debug tray/app/main.cpp.o\n"
              "  LINK_LIBRARIES = tray/libtray.a  config/libconfig.a\n")


class CheckLayoutTest(unittest.TestCase):
    def setUp(self):
        self.base = tempfile.mkdtemp(prefix="check-layout-")
        self.addCleanup(shutil.rmtree, self.base, ignore_errors=True)

    def tree(self, extra=None):
        root = tempfile.mkdtemp(dir=self.base)
        for name, text in dict(SOUND, **(extra or {})).items():
            os.makedirs(os.path.join(root, os.path.dirname(name)), exist_ok=True)
            with open(os.path.join(root, name), "w") as f:
                f.write(text)
        return root

    def build(self, ninja=SOUND_LINK):
        folder = tempfile.mkdtemp(dir=self.base)
        if ninja is not None:
            with open(os.path.join(folder, "build.ninja"), "w") as f:
                f.write(ninja)
        return folder

    def check(self, root, build=None):
        run = subprocess.run([sys.executable, SCRIPT, "--source", root] + ([build] if build else []),
                             capture_output=True, text=True, timeout=60)
        return run.returncode, run.stdout.splitlines()

    def test_a_sound_tree_and_build_pass(self):
        self.assertEqual(self.check(self.tree(), self.build()), (0, []))

    def test_every_form_of_an_upward_include_is_reported(self):
        cases = [
            ("config/bad.cpp", '#include "../server/core.h"\n', "config includes server/core.h"),
            ("config/bad.cpp", "#include <server/core.h>\n", "config includes server/core.h"),
            ("config/bad.cpp", "#include <server/missing.h>\n", "config includes server/missing.h"),
            ("server/bad.cpp", '#include "server/gui/window.h"\n', "server includes server/gui/window.h"),
            ("server/bad.cpp", '#include "gui/window.h"\n', "server includes server/gui/window.h"),
            ("server/gui/bad.cpp", '#include "../app/main.cpp"\n', "server/gui includes server/app/main.cpp"),
            ("config/bad.cpp", '#include "config/gui/form.h"\n', "config includes config/gui/form.h"),
            ("tray/bad.cpp", '# include "gui/icon.h"\n', "tray includes tray/gui/icon.h"),
            ("server/http/bad.cpp", '#include "server/policy/policy.h"\n',
             "server/http includes server/policy/policy.h, a higher level of the server"),
            ("link/bad.cpp", "#include SOME_HEADER\n", "an include the check cannot read"),
            ("link/bad.cpp", '#include "../../outside.h"\n', "an include that leads outside the source tree"),
        ]
        for name, text, expected in cases:
            with self.subTest(include=text.strip(), file=name):
                code, lines = self.check(self.tree({name: "// a file\n" + text}))
                self.assertEqual(code, 1, lines)
                self.assertEqual(len(lines), 1, lines)
                self.assertTrue(lines[0].startswith(name + ":2: "), lines)
                self.assertIn(expected, lines[0])

    def test_forbidden_libraries_and_what_cannot_be_checked_fail(self):
        tree = self.tree()
        cases = [
            (SOUND_LINK.replace("-lpam", "-lpam -lzip"), "DvFTPCfg links zip"),
            (SOUND_LINK.replace("-lpam", "/usr/lib/x86_64-linux-gnu/libzip.so.4"), "DvFTPCfg links zip"),
            (SOUND_LINK.replace("tray/libtray.a", "tray/libtray.a server/libserver.a"), "PvxTray links server"),
            (SOUND_LINK.replace("PvxTray", "Other"), "PvxTray: no link line"),
            (None, "no build.ninja; the link lines cannot be checked"),
        ]
        for ninja, expected in cases:
            with self.subTest(expected=expected):
                code, lines = self.check(tree, self.build(ninja))
                self.assertEqual(code, 1, lines)
                self.assertEqual(len(lines), 1, lines)
                self.assertIn(expected, lines[0])

    def test_a_source_folder_without_libraries_fails(self):
        code, lines = self.check(tempfile.mkdtemp(dir=self.base))
        self.assertEqual(code, 1)
        self.assertIn("nothing was checked", lines[0])


if __name__ == "__main__":
    unittest.main()
