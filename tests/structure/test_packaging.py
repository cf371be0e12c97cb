"""The desktop entry and the make targets a user runs first."""
import os
import pathlib
import shutil
import subprocess
import tempfile
import unittest

SOURCE = pathlib.Path(os.environ.get("KIV_SOURCE_DIR", pathlib.Path(__file__).parents[2]))


def desktop_entry():
    keys = {}
    for line in (SOURCE / "packaging/kiv.desktop").read_text().splitlines():
        if "=" in line and not line.startswith("#"):
            key, value = line.split("=", 1)
            keys[key] = value
    return keys


class DesktopEntry(unittest.TestCase):
    def test_claims_text_and_source_types_but_no_folders(self):
        types = desktop_entry()["MimeType"].split(";")
        self.assertEqual(types[-1], "", "the list ends with a semicolon")
        for wanted in ("text/plain", "text/markdown", "text/x-csrc", "text/x-c++src",
                       "text/x-python", "application/json"):
            self.assertIn(wanted, types)
        # Where no file manager is the default, a folder would open in the editor.
        self.assertFalse([t for t in types if t.startswith("inode/")], types)
        self.assertEqual(len(types), len(set(types)), "no type twice")

    @unittest.skipUnless(shutil.which("desktop-file-validate"), "desktop-file-utils not installed")
    def test_the_desktop_tools_accept_it(self):
        checked = subprocess.run(["desktop-file-validate", str(SOURCE / "packaging/kiv.desktop")],
                                 capture_output=True, text=True)
        self.assertEqual(checked.returncode, 0, checked.stdout + checked.stderr)
        self.assertNotIn("error", checked.stdout + checked.stderr)


class MakeRun(unittest.TestCase):
    def test_run_builds_the_program_alone(self):
        with tempfile.TemporaryDirectory() as build:
            pathlib.Path(build, "build.ninja").touch()
            planned = subprocess.run(["make", "-n", "-C", str(SOURCE), "run", f"BUILD={build}"],
                                     capture_output=True, text=True, check=True).stdout
        builds = [line for line in planned.splitlines() if "cmake --build" in line]
        self.assertTrue(builds, planned)
        for line in builds:
            self.assertTrue(line.endswith("--target kiv"), line)
        self.assertIn(f"{build}/kiv --foreground", planned)


if __name__ == "__main__":
    unittest.main()
