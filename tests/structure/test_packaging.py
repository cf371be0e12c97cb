"""The desktop entry and the make targets a user runs first."""
import os
import pathlib
import shutil
import subprocess
import tempfile
import time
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


class Publisher:
    """A publisher's key made with gpg in a home of its own: the primary key signs, or (the usual
    layout of a key kept offline) it only certifies and a subkey signs."""

    def __init__(self, home, name, subkey_signs):
        self.home = pathlib.Path(home)
        self.home.mkdir(mode=0o700)
        user = f"{name} <{name}@example.org>"
        self.gpg("--quick-gen-key", user, "ed25519", "cert" if subkey_signs else "sign", "never")
        fingerprint = self.gpg("--list-keys", "--with-colons", user).split("fpr:::::::::")[1]
        fingerprint = fingerprint.split(":")[0]
        if subkey_signs:
            self.gpg("--quick-add-key", fingerprint, "ed25519", "sign", "never")
        self.user, self.fingerprint = user, fingerprint
        self.public_key = self.home / "public.asc"
        self.public_key.write_text(self.gpg("--armor", "--export", user))

    def expire_signing_subkey(self):
        """Lets the signing subkey expire a second from now; signatures made before stay."""
        listing = self.gpg("--list-keys", "--with-colons", self.user)
        subkey = listing.split("fpr:::::::::")[2].split(":")[0]
        self.gpg("--quick-set-expire", self.fingerprint, "seconds=1", subkey)
        time.sleep(2)
        self.public_key.write_text(self.gpg("--armor", "--export", self.user))

    def gpg(self, *args):
        return subprocess.run(["gpg", "--homedir", str(self.home), "--batch", "--pinentry-mode",
                               "loopback", "--passphrase", "", *args], check=True,
                              capture_output=True, text=True).stdout

    def sign(self, path):
        self.gpg("--detach-sign", "--digest-algo", "SHA256", "--output", f"{path}.sig", str(path))

    def close(self):
        subprocess.run(["gpgconf", "--homedir", str(self.home), "--kill", "gpg-agent"],
                       capture_output=True)


def release_archive(scratch, publisher, executable="#!/bin/sh\necho kiv\n", libraries="",
                    tamper=False):
    """A release archive as scripts/release lays it out, its executable signed by `publisher`."""
    scratch = pathlib.Path(scratch)
    release = scratch / "kiv"
    shutil.rmtree(release, ignore_errors=True)
    (release / "bin").mkdir(parents=True)
    (release / "share").mkdir()
    (release / "bin/kiv").write_text(executable)
    publisher.sign(release / "bin/kiv")
    if tamper:
        (release / "bin/kiv").write_text(executable.replace("kiv", "kix"))
    (release / "install.json").write_text(
        '{"identifier": "org.example.kiv", "executable": "kiv", "version": "1.2", '
        '"build": "1.2"}\n')
    shutil.copy(SOURCE / "scripts/install", release / "install")
    shutil.copy(SOURCE / "packaging/kiv.desktop", release / "share/kiv.desktop")
    shutil.copy(SOURCE / "scripts/app-icon.svg", release / "share/kiv.svg")
    (release / "share/libraries").write_text(libraries)
    archive = scratch / f"kiv-1.2-linux-x86_64{'-tampered' if tamper else ''}.tar.gz"
    subprocess.run(["tar", "-czf", str(archive), "-C", str(scratch), "kiv"], check=True)
    return archive


@unittest.skipUnless(shutil.which("gpg") and shutil.which("gpgv"), "gpg and gpgv not installed")
class Install(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.keys = tempfile.TemporaryDirectory()
        cls.primary = Publisher(f"{cls.keys.name}/primary", "primary", subkey_signs=False)
        cls.subkey = Publisher(f"{cls.keys.name}/subkey", "subkey", subkey_signs=True)

    @classmethod
    def tearDownClass(cls):
        cls.primary.close()
        cls.subkey.close()
        cls.keys.cleanup()

    def install(self, script, *args, prefix, env=None):
        return subprocess.run([str(script), *map(str, args)],
                              env={**(env or os.environ), "PREFIX": str(prefix)},
                              capture_output=True, text=True)

    def test_destdir_stages_files_that_name_the_prefix(self):
        with tempfile.TemporaryDirectory() as scratch:
            scratch = pathlib.Path(scratch)
            archive = release_archive(scratch, self.primary)
            prefix, stage = scratch / "usr", scratch / "stage"
            installed = subprocess.run(
                [str(SOURCE / "scripts/install"), str(archive), str(self.primary.public_key)],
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

    def test_the_executable_is_checked_against_the_key_the_user_gives(self):
        """Both key layouts the program accepts are accepted; a changed executable, another
        publisher's key or no key at all installs nothing."""
        with tempfile.TemporaryDirectory() as scratch:
            scratch = pathlib.Path(scratch)
            for publisher in (self.primary, self.subkey):
                with self.subTest(publisher.home.name):
                    shutil.rmtree(scratch / "prefix", ignore_errors=True)
                    archive = release_archive(scratch, publisher)
                    done = self.install(SOURCE / "scripts/install", archive, publisher.public_key,
                                        prefix=scratch / "prefix")
                    self.assertEqual(done.returncode, 0, done.stderr)
                    self.assertIn("Installed Kiv 1.2", done.stdout)
            expiring = Publisher(scratch / "expiring", "expiring", subkey_signs=True)
            (scratch / "expiring-release").mkdir()
            expired = release_archive(scratch / "expiring-release", expiring)
            expiring.expire_signing_subkey()
            expiring.close()
            refusals = (
                (release_archive(scratch, self.subkey, tamper=True), self.subkey.public_key,
                 "the executable was changed after it was signed"),
                (release_archive(scratch, self.subkey), self.primary.public_key,
                 "it was not made by this key"),
                (expired, expiring.public_key, "the signing key has expired"),
            )
            for archive, key, why in refusals:
                with self.subTest(why):
                    shutil.rmtree(scratch / "prefix", ignore_errors=True)
                    done = self.install(SOURCE / "scripts/install", archive, key,
                                        prefix=scratch / "prefix")
                    self.assertNotEqual(done.returncode, 0)
                    self.assertIn("does not match its signature", done.stderr)
                    self.assertIn(why, done.stderr)
                    self.assertFalse((scratch / "prefix/lib/kiv").exists())
            done = self.install(SOURCE / "scripts/install", archive, prefix=scratch / "prefix")
            self.assertNotEqual(done.returncode, 0)
            self.assertIn("ARCHIVE KEY", done.stderr)

    def test_the_archive_installs_itself_without_the_source_tree_or_node(self):
        with tempfile.TemporaryDirectory() as scratch:
            scratch = pathlib.Path(scratch)
            (scratch / "made").mkdir()
            archive = release_archive(scratch / "made", self.subkey)
            unpacked = scratch / "download"
            unpacked.mkdir()
            subprocess.run(["tar", "-xzf", str(archive), "-C", str(unpacked)], check=True)
            # Only the tools a Debian system has, and no node.
            tools = scratch / "tools"
            tools.mkdir()
            for tool in ("bash", "env", "basename", "dirname", "realpath", "mktemp", "rm", "mkdir",
                         "mv", "cp", "chmod", "cat", "head", "tar", "gzip", "grep", "awk", "sed",
                         "base64", "gpgv", "install", "tr", "cut"):
                (tools / tool).symlink_to(shutil.which(tool))
            env = {"HOME": str(scratch), "PATH": str(tools)}
            shutil.rmtree(scratch / "made")
            done = self.install(unpacked / "kiv/install", self.subkey.public_key,
                                prefix=scratch / "prefix", env=env)
            self.assertEqual(done.returncode, 0, done.stderr)
            for part in ("lib/kiv/bin/kiv", "lib/kiv/install", "bin/kiv",
                         "share/applications/kiv.desktop",
                         "share/icons/hicolor/scalable/apps/kiv.svg"):
                self.assertTrue((scratch / "prefix" / part).is_file(), part)
            self.assertEqual((scratch / "prefix/share/icons/hicolor/scalable/apps/kiv.svg").read_bytes(),
                             (unpacked / "kiv/share/kiv.svg").read_bytes())

    def test_missing_libraries_are_named_with_their_packages(self):
        with tempfile.TemporaryDirectory() as scratch:
            scratch = pathlib.Path(scratch)
            archive = release_archive(scratch, self.primary,
                                      libraries="libc.so.6 libc6\nlibkiv-absent.so.7 libkiv-absent7\n"
                                                "libkiv-gone.so.1 libkiv-gone1\n")
            done = self.install(SOURCE / "scripts/install", archive, self.primary.public_key,
                                prefix=scratch / "prefix")
            self.assertNotEqual(done.returncode, 0)
            self.assertIn("libkiv-absent.so.7 libkiv-gone.so.1", done.stderr)
            self.assertIn("sudo apt install libkiv-absent7 libkiv-gone1", done.stderr)
            self.assertNotIn("libc6", done.stderr)
            self.assertFalse((scratch / "prefix/lib/kiv").exists())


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
