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


MAP = """# Architecture

## Folders

```
folder            library   namespace
gui               gui       gui
gui/platform/qt   gui_qt    gui::qt
src/low           low       low
src/high          high      high
                  high_two  high (a second library continues the row)
src/top           top       top
src/workspace     workspace workspace
```

## Workspace

`Workspace` (src/workspace/mod.h) is the root view of one window. Each component lives in a
folder of its own under src/workspace/, keeps its state private.

- `PaneTree` (pane_tree/) owns the panes.
- `Sidebar` (sidebar/) owns the file tree.

## Later

- `Other` (other/) is not a component.
"""

LOW_HIGH = {
    'docs/ARCHITECTURE.md': MAP,
    'gui/CMakeLists.txt': 'kiv_library(gui SOURCES src/app.cpp INCLUDE include)\n',
    'gui/include/gui/app.h': '#pragma once\n',
    'gui/src/app.cpp': '#include "gui/app.h"\n',
    'gui/platform/qt/CMakeLists.txt': 'kiv_library(gui_qt SOURCES src/q.cpp INCLUDE include)\n',
    'gui/platform/qt/src/q.cpp': '#include <gui/app.h>\n#include "gui/app.h"\n',
    'src/low/CMakeLists.txt': 'kiv_library(low SOURCES a.cpp)\n',
    'src/low/a.h': '#pragma once\n',
    'src/low/a.cpp': '#include "low/a.h"\n',
    'src/high/CMakeLists.txt': 'kiv_library(high SOURCES b.cpp)\n',
    'src/high/b.h': '#pragma once\n#include "low/a.h"\n#include <gui/app.h>\n',
    'src/high/b.cpp': '#include "b.h"\n',
    'src/top/CMakeLists.txt': 'kiv_library(top SOURCES)\n',
    'src/top/t.h': '#pragma once\n#include "high/b.h"\n',
    'src/workspace/CMakeLists.txt': 'kiv_library(workspace SOURCES mod.cpp pane_tree/pane_tree.cpp)\n',
    'src/workspace/mod.h': '#pragma once\n#include "workspace/pane_tree/pane_tree.h"\n'
                           '#include "workspace/sidebar/sidebar.h"\n',
    'src/workspace/mod.cpp': '#include "workspace/mod.h"\n#include "top/t.h"\n',
    'src/workspace/item.h': '#pragma once\n',
    'src/workspace/pane_tree/pane_tree.h': '#pragma once\n#include "workspace/item.h"\n'
                                           '#include "high/b.h"\n',
    'src/workspace/pane_tree/pane_tree.cpp': '#include "pane_tree.h"\n',
    'src/workspace/sidebar/sidebar.h': '#pragma once\n#include "../item.h"\n',
    'tests/x/CMakeLists.txt': 'kiv_test(x SOURCES t.cpp)\n',
    'tests/x/helper.h': '#pragma once\n',
    'tests/x/t.cpp': '#include "workspace/mod.h"\n#include "workspace/sidebar/sidebar.h"\n'
                     '#include "x/helper.h"\n',
}


class CheckLayers(unittest.TestCase):
    def test_layered_tree_passes(self):
        self.assertEqual(run(LOW_HIGH), (0, ''))

    def test_includes_against_the_map(self):
        upward = 'may include only the folders listed above it in the layer map'
        cases = [
            ('an angle include making a cycle',
             {'src/low/a.cpp': '#include "low/a.h"\n#include <high/b.h>\n'},
             ['src/low/a.cpp:2: includes <high/b.h> with angle brackets',
              'include cycle between folders: high, low', 'src/low/a.cpp includes src/high/b.h',
              f'src/low/a.cpp:2: includes src/high/b.h: src/low {upward}']),
            ('an upward include that makes no cycle',
             {'src/low/a.h': '#pragma once\n#include "top/t.h"\n'},
             [f'src/low/a.h:2: includes src/top/t.h: src/low {upward}, and src/top is listed below']),
            ('an upward include resolved beside the file',
             {'src/high/b.cpp': '#include "b.h"\n#include "../workspace/item.h"\n'},
             [f'src/high/b.cpp:2: includes src/workspace/item.h: src/high {upward}']),
            ('gui including a folder of src/ above it',
             {'gui/src/app.cpp': '#include "gui/app.h"\n#include "low/a.h"\n'},
             [f'gui/src/app.cpp:2: includes src/low/a.h: gui {upward}']),
            ('a public gui header including upward by angle brackets',
             {'gui/include/gui/app.h': '#pragma once\n#include <high/b.h>\n'},
             ['gui/include/gui/app.h:2: includes <high/b.h> with angle brackets',
              f'gui/include/gui/app.h:2: includes src/high/b.h: gui {upward}']),
            ('a platform backend including the program',
             {'gui/platform/qt/src/q.cpp': '#include "workspace/mod.h"\n'},
             [f'gui/platform/qt/src/q.cpp:1: includes src/workspace/mod.h: gui/platform/qt {upward}']),
            ('a component including another component',
             {'src/workspace/sidebar/sidebar.h': '#pragma once\n#include "../pane_tree/pane_tree.h"\n'},
             ['src/workspace/sidebar/sidebar.h:2: includes src/workspace/pane_tree/pane_tree.h: '
              'a component (sidebar/) does not include another component (pane_tree/)']),
            ('a component including the coordinator',
             {'src/workspace/pane_tree/pane_tree.cpp': '#include "pane_tree.h"\n#include "workspace/mod.h"\n'},
             ['src/workspace/pane_tree/pane_tree.cpp:2: includes src/workspace/mod.h: a component '
              '(pane_tree/) does not include the coordinator `Workspace`']),
            ('a component including the coordinator by angle brackets',
             {'src/workspace/sidebar/sidebar.h': '#pragma once\n#include <workspace/mod.h>\n'},
             ['src/workspace/sidebar/sidebar.h:2: includes <workspace/mod.h> with angle brackets',
              'src/workspace/sidebar/sidebar.h:2: includes src/workspace/mod.h: a component '
              '(sidebar/) does not include the coordinator']),
            ('the program including a test header',
             {'src/top/t.h': '#pragma once\n#include "../../tests/x/helper.h"\n'},
             ['src/top/t.h:2: includes tests/x/helper.h; src/ and gui/ do not include tests/']),
            ('a folder with code missing from the map',
             {'src/extra/CMakeLists.txt': 'kiv_library(extra SOURCES e.cpp)\n',
              'src/extra/e.cpp': '#include "low/a.h"\n'},
             ['src/extra holds code but is not in the layer map']),
            ('the map naming a folder that is gone',
             {'docs/ARCHITECTURE.md': MAP.replace('src/top  ', 'src/tip  ')},
             ['the layer map lists src/tip, which is no folder', 'src/top holds code but is not']),
            ('a map without its table',
             {'docs/ARCHITECTURE.md': '# Architecture\n\n## Folders\n\nNone.\n'},
             ['no fenced layer map under "## Folders"']),
            ('a Workspace section naming a coordinator that is gone',
             {'docs/ARCHITECTURE.md': MAP.replace('(src/workspace/mod.h)', '(src/workspace/root.h)')},
             ['the coordinator\'s header src/workspace/root.h named under "## Workspace" does not exist']),
            ('a Workspace section that no longer names its components',
             {'docs/ARCHITECTURE.md': MAP.replace('- `PaneTree` (pane_tree/)', 'PaneTree')
                                          .replace('- `Sidebar` (sidebar/)', 'Sidebar')},
             ['"## Workspace" no longer says where the components live']),
        ]
        for name, change, expected in cases:
            with self.subTest(name):
                code, out = run({**LOW_HIGH, **change})
                self.assertEqual(code, 1, out)
                for line in expected:
                    self.assertIn(line, out)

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
             ['include cycle between folders: low, low/sub', 'src/low/sub holds code but is not in the layer map']),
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
            ('includes of lower folders, system headers and missing ones',
             {'src/low/a.cpp': '#include "low/a.h"\n#include <gui/app.h>\n#include "missing.h"\n'
                               '#include <vector>\n#include <sys/stat.h>\n'}),
            ('an angle include of a system header that a project folder also has',
             {'src/sys/CMakeLists.txt': '', 'src/sys/stat.h': '',
              'docs/ARCHITECTURE.md': MAP.replace('src/low ', 'src/sys           sys\nsrc/low ')}),
        ]
        for name, change in cases:
            with self.subTest(name):
                self.assertEqual(run({**LOW_HIGH, **change}), (0, ''))


if __name__ == '__main__':
    unittest.main()
