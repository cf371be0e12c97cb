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


class Install(unittest.TestCase):
    def test_destdir_stages_files_that_name_the_prefix(self):
        with tempfile.TemporaryDirectory() as scratch:
            scratch = pathlib.Path(scratch)
            release = scratch / "kiv"
            (release / "bin").mkdir(parents=True)
            (release / "bin/kiv").write_text("#!/bin/sh\n")
            (release / "install.json").write_text(
                '{"identifier": "org.example.kiv", "executable": "kiv", "version": "1.2", '
                '"build": "1.2"}\n')
            archive = scratch / "kiv-1.2-linux-x86_64.tar.gz"
            subprocess.run(["tar", "-czf", str(archive), "-C", str(scratch), "kiv"], check=True)
            prefix, stage = scratch / "usr", scratch / "stage"
            installed = subprocess.run(
                [str(SOURCE / "scripts/install"), str(archive)],
                env={**os.environ, "PREFIX": str(prefix), "DESTDIR": str(stage)},
                capture_output=True, text=True)
            self.assertEqual(installed.returncode, 0, installed.stderr)
            self.assertFalse(prefix.exists(), "nothing is written outside DESTDIR")
            root = pathlib.Path(str(stage) + str(prefix))
            for part in ("lib/kiv/bin/kiv", "lib/kiv/install.json", "bin/kiv",
                         "share/applications/kiv.desktop",
                         "share/icons/hicolor/scalable/apps/kiv.svg"):
                self.assertTrue((root / part).is_file(), part)
            # What is installed names where it will live, not the staging folder.
            self.assertIn(f"exec '{prefix}/lib/kiv/bin/kiv'", (root / "bin/kiv").read_text())
            entry = (root / "share/applications/kiv.desktop").read_text()
            self.assertIn(f'Exec="{prefix}/bin/kiv" ', entry)
            self.assertNotIn(str(stage), entry)


class ProgramOnlyConfigure(unittest.TestCase):
    """A packager's configuration of the program alone finds only the libraries it links."""

    def test_needs_neither_the_test_libraries_nor_libzip(self):
        with tempfile.TemporaryDirectory() as scratch:
            scratch = pathlib.Path(scratch)
            # pkg-config as the build sees it, without libzip.
            wrapper = scratch / "pkg-config"
            wrapper.write_text('#!/bin/sh\nfor a; do case $a in *libzip*) exit 1;; esac; done\n'
                               f'exec {shutil.which("pkg-config")} "$@"\n')
            wrapper.chmod(0o755)
            configured = subprocess.run(
                ["cmake", "-S", str(SOURCE), "-B", str(scratch / "build"), "-G", "Ninja",
                 "-DKIV_BUILD_TESTS=OFF", f"-DPKG_CONFIG_EXECUTABLE={wrapper}",
                 "-DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON",
                 "-DCMAKE_DISABLE_FIND_PACKAGE_benchmark=ON"],
                capture_output=True, text=True)
            self.assertEqual(configured.returncode, 0, configured.stdout + configured.stderr)
            targets = subprocess.run(["ninja", "-C", str(scratch / "build"), "-t", "targets",
                                      "all"], capture_output=True, text=True, check=True).stdout
            self.assertIn("kiv:", targets)
            self.assertNotIn("gui_test_platform", targets)


if __name__ == "__main__":
    unittest.main()
