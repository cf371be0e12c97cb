"""Our folders reach the compiler as quoted-include paths only.

With -I, a header of ours named like a system one (src/sys/stat.h, tests/gui/app.h) would answer
<sys/stat.h> or <gui/app.h> for the whole program. -iquote folders answer only #include "...".
Reads the build's compile_commands.json (KIV_BINARY_DIR) and the tree (KIV_SOURCE_DIR).
"""

import json
import os
import shlex
import subprocess
import tempfile
import unittest

SOURCE = os.path.realpath(os.environ.get('KIV_SOURCE_DIR', ''))
BINARY = os.environ.get('KIV_BINARY_DIR', '')
OURS = [os.path.join(SOURCE, d) for d in ('src', 'tests', 'bench', 'fuzz')]


def commands():
    with open(os.path.join(BINARY, 'compile_commands.json')) as f:
        entries = json.load(f)
    for entry in entries:
        args = entry.get('arguments') or shlex.split(entry['command'])
        yield entry['file'], args, entry['directory']


def search_dirs(args, option):
    """The folders given by `option` (joined or separate), as absolute paths."""
    out = []
    for i, arg in enumerate(args):
        if arg == option and i + 1 < len(args):
            out.append(args[i + 1])
        elif arg.startswith(option) and len(arg) > len(option):
            out.append(arg[len(option):])
    return out


def is_ours(path, directory):
    full = os.path.realpath(os.path.join(directory, path))
    return any(full == d or full.startswith(d + os.sep) for d in OURS)


@unittest.skipUnless(SOURCE and BINARY, 'needs KIV_SOURCE_DIR and KIV_BINARY_DIR')
class IncludePaths(unittest.TestCase):
    def test_no_folder_of_ours_is_an_angle_include_path(self):
        wrong = []
        for file, args, directory in commands():
            for option in ('-I', '-isystem', '-idirafter'):
                wrong += [(file, option + d) for d in search_dirs(args, option)
                          if is_ours(d, directory)]
        self.assertEqual(wrong, [], 'folders of ours given with -I shadow system headers')

    def test_every_unit_of_ours_finds_src_by_quoted_includes(self):
        src = os.path.join(SOURCE, 'src')
        missing = [file for file, args, directory in commands()
                   if is_ours(file, directory) or file.startswith(os.path.join(SOURCE, 'gui'))
                   if src not in [os.path.realpath(os.path.join(directory, d))
                                  for d in search_dirs(args, '-iquote')]]
        self.assertEqual(missing, [])

    def test_a_planted_system_header_name_does_not_shadow_the_system_one(self):
        file, args, directory = next(c for c in commands() if c[0].endswith('.cpp')
                                     and is_ours(c[0], c[2]))
        compiler = args[0] if 'ccache' not in args[0] else args[1]
        flags = [a for a in args if a.startswith(('-iquote', '-I', '-std=', '-D'))]
        with tempfile.TemporaryDirectory() as plant:
            os.makedirs(os.path.join(plant, 'sys'))
            with open(os.path.join(plant, 'sys', 'stat.h'), 'w') as f:
                f.write('#error the planted header answered <sys/stat.h>\n')
            unit = os.path.join(plant, 'unit.cpp')
            with open(unit, 'w') as f:
                f.write('#include <sys/stat.h>\nint main() { struct stat s; return sizeof s > 0; }\n')

            def compiles(option):
                run = subprocess.run([compiler, *flags, option + plant, '-fsyntax-only', unit],
                                     cwd=directory, capture_output=True, text=True)
                return run.returncode == 0

            self.assertFalse(compiles('-I'), 'the plant must shadow through -I, or it shows nothing')
            self.assertTrue(compiles('-iquote'))


if __name__ == '__main__':
    unittest.main()
