#!/usr/bin/python3
"""The Debian package: built by CPack, checked by lintian, installed and
removed again with dpkg in a throw-away root.

    deb_test.py BUILD_DIR VERSION

The throw-away root holds nothing but an empty dpkg database, so the machine
itself is never touched; the package's dependencies are the machine's own
libraries, hence --force-depends. Lintian errors fail the test; its warnings
are printed.
"""

import os
import pathlib
import subprocess
import sys
import tempfile
import unittest

BUILD, VERSION = sys.argv[1:3] if len(sys.argv) >= 3 else (None, None)


def run(*command, env=None):
    return subprocess.run(command, capture_output=True, text=True, env=env, timeout=300)


def files_under(folder):
    return sorted(str(p.relative_to(folder)) for p in folder.rglob("*"))


class DebianPackage(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.folder = tempfile.TemporaryDirectory(prefix="sorrelvane-deb-")
        cls.work = pathlib.Path(cls.folder.name)
        built = run("cpack", "--config", f"{BUILD}/CPackConfig.cmake", "-B", str(cls.work / "out"))
        assert built.returncode == 0, built.stdout + built.stderr
        packages = list((cls.work / "out").glob("*.deb"))
        assert len(packages) == 1, built.stdout
        cls.deb = str(packages[0])

    @classmethod
    def tearDownClass(cls):
        cls.folder.cleanup()

    def field(self, name):
        return run("dpkg-deb", "--field", self.deb, name).stdout.strip()

    def dpkg(self, root, *arguments):
        return run("dpkg", f"--root={root}", f"--log={self.work / 'dpkg.log'}", *arguments)

    def test_control_fields_come_from_the_project_and_its_libraries(self):
        self.assertEqual(self.field("Package"), "sorrelvane")
        self.assertEqual(self.field("Version"), VERSION)
        self.assertRegex(self.field("Maintainer"), r"^.+ <[^@ ]+@[^@ ]+>$")
        self.assertRegex(self.field("Description"), r"^system-wide dictation with AI cleanup\n .+")
        depends = self.field("Depends")
        for library in ["libc6", "libgtk-3-0", "libwebkit2gtk-4.1-0", "libayatana-appindicator3-1", "libpulse0",
                        "libcurl4", "libsndfile1", "libsoxr0", "libxtst6"]:
            self.assertRegex(depends, rf"(^|, ){library}( \(>= [^)]+\))?(,|$)")
        self.assertNotIn("whisper", depends)  # linked in

    def test_lintian_finds_no_errors(self):
        checked = run("lintian", "--fail-on", "error", "--display-info", self.deb)
        print(checked.stdout + checked.stderr, file=sys.stderr)
        self.assertEqual(checked.returncode, 0, checked.stdout + checked.stderr)

    def test_installs_runs_and_leaves_nothing_when_purged(self):
        root = self.work / "root"
        admin = root / "var/lib/dpkg"
        for folder in ["info", "updates", "triggers"]:
            (admin / folder).mkdir(parents=True)
        (admin / "status").touch()
        before = files_under(root)

        installed = self.dpkg(root, "--force-depends", "--install", self.deb)
        self.assertEqual(installed.returncode, 0, installed.stdout + installed.stderr)
        listed = self.dpkg(root, "--listfiles", "sorrelvane").stdout.split()
        self.assertIn("/usr/bin/sorrelvane", listed)
        self.assertIn("/usr/share/applications/com.sorrelvane.desktop.desktop", listed)

        home = self.work / "home"
        home.mkdir()
        version = run(str(root / "usr/bin/sorrelvane"), "--version", env=dict(os.environ, HOME=str(home)))
        self.assertEqual(version.returncode, 0, version.stderr)
        self.assertTrue(version.stdout.startswith(f"sorrelvane {VERSION}\nwhisper.cpp "), version.stdout)

        purged = self.dpkg(root, "--purge", "sorrelvane")
        self.assertEqual(purged.returncode, 0, purged.stdout + purged.stderr)
        left = [path for path in files_under(root) if path not in before and not path.startswith("var/lib/dpkg/")]
        self.assertEqual(left, [])
        self.assertEqual(files_under(home), [])


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=2)
