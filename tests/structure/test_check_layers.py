"""scripts/check-layers on small trees: what it must find, and what it must let pass."""

import os
import subprocess
import sys
import tempfile
import unittest

SCRIPT = os.path.join(os.environ['KIV_SOURCE_DIR'], 'scripts', 'check-layers')


def run(files):
    with tempfile.TemporaryDirectory() as root:
        for path, text in files.items():
            full = os.path.join(root, path)
            os.makedirs(os.path.dirname(full), exist_ok=True)
            with open(full, 'w', encoding='utf-8') as f:
                f.write(text)
        done = subprocess.run([sys.executable, SCRIPT, root], capture_output=True, text=True)
        return done.returncode, done.stdout


LOW_HIGH = {
    'src/low/CMakeLists.txt': 'kiv_library(low SOURCES a.cpp)\n',
    'src/low/a.h': '#pragma once\n',
    'src/low/a.cpp': '#include "low/a.h"\n',
    'src/high/CMakeLists.txt': 'kiv_library(high SOURCES b.cpp)\n',
    'src/high/b.h': '#pragma once\n#include "low/a.h"\n',
    'src/high/b.cpp': '#include "b.h"\n',
}


class CheckLayers(unittest.TestCase):
    def test_layered_tree_passes(self):
        self.assertEqual(run(LOW_HIGH), (0, ''))

    def test_failures_name_the_files(self):
        cases = [
            ('a low folder including a high one',
             {'src/low/a.cpp': '#include "low/a.h"\n#include "high/b.h"\n'},
             ['include cycle between folders: high, low', 'src/low/a.cpp includes src/high/b.h',
              'src/high/b.h includes src/low/a.h']),
            ('a sibling include resolved beside the file',
             {'src/low/a.h': '#pragma once\n#include "../high/b.h"\n'},
             ['src/low/a.h includes src/high/b.h']),
            ('a subfolder with its own build file is another folder',
             {'src/low/sub/CMakeLists.txt': 'kiv_library(sub SOURCES c.cpp)\n',
              'src/low/sub/c.cpp': '#include "low/a.h"\n',
              'src/low/a.cpp': '#include "low/sub/c.h"\n', 'src/low/sub/c.h': ''},
             ['include cycle between folders: low, low/sub']),
            ('a build file compiling a subfolder that has its own',
             {'src/low/CMakeLists.txt': 'kiv_library(low SOURCES a.cpp sub/c.cpp)\n',
              'src/low/sub/CMakeLists.txt': '# nothing\n', 'src/low/sub/c.cpp': ''},
             ['src/low/CMakeLists.txt builds src/low/sub/c.cpp, a source of src/low/sub']),
            ('a test folder compiling another test folder\'s source',
             {'tests/a/CMakeLists.txt':
                  'kiv_test(t SOURCES t.cpp ${PROJECT_SOURCE_DIR}/tests/b/helper.cpp)\n',
              'tests/a/t.cpp': '', 'tests/b/CMakeLists.txt': '', 'tests/b/helper.cpp': ''},
             ['tests/a/CMakeLists.txt builds tests/b/helper.cpp, a source of tests/b']),
        ]
        for name, change, expected in cases:
            with self.subTest(name):
                code, out = run({**LOW_HIGH, **change})
                self.assertEqual(code, 1, out)
                for line in expected:
                    self.assertIn(line, out)

    def test_what_is_not_a_problem(self):
        cases = [
            ('a subfolder without a build file belongs to its folder',
             {'src/low/CMakeLists.txt': 'kiv_library(low SOURCES a.cpp part/d.cpp)\n',
              'src/low/part/d.cpp': '#include "low/a.h"\n'}),
            ('generated sources and commented-out ones',
             {'src/low/CMakeLists.txt':
                  'kiv_library(low SOURCES a.cpp ${CMAKE_CURRENT_BINARY_DIR}/gen.cpp)\n'
                  '# kiv_library(old SOURCES ../high/b.cpp)\n'}),
            ('includes outside src/ and system headers',
             {'src/low/a.cpp': '#include "low/a.h"\n#include <gui/app.h>\n#include "missing.h"\n'}),
        ]
        for name, change in cases:
            with self.subTest(name):
                self.assertEqual(run({**LOW_HIGH, **change}), (0, ''))


if __name__ == '__main__':
    unittest.main()
