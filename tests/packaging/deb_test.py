#!/usr/bin/python3
"""The Debian package: built by CPack, checked by lintian, installed and
removed again with dpkg in a throw-away root.

    deb_test.py BUILD_DIR VERSION

The throw-away root holds nothing but an empty dpkg database, so the machine
itself is never touched; the package's dependencies are the machine's own
libraries, hence --force-depends. It runs as root (CI) and as a normal user. Lintian, pedantic, may only give
information, and none about hardening. The packaged program, unpacked,
transcribes a spoken sentence with real tiny.en weights under qemu-user
emulating an x86-64-v2 processor without AVX (Nehalem) and an AVX2 one without
AVX-512 (Haswell), each with the CPU back end made for it; that case is
skipped, with the reason, when the weights cannot be downloaded.
"""

import os
import pathlib
import re
import subprocess
import sys
import tempfile
import unittest

BUILD, VERSION = sys.argv[1:3] if len(sys.argv) >= 3 else (None, None)
REAL_MODEL = pathlib.Path(__file__).resolve().parents[2] / "scripts/real_model.py"
REAL_MODEL_UNREACHABLE = 3
# One that tiny.en recognises word for word from espeak-ng's voice.
SPOKEN = "The meeting on Tuesday has moved to the large room on the third floor."
# Emulated processor: the CPU back end ggml must choose for it.
PROCESSORS = [("Nehalem", "sse42"), ("Haswell", "haswell")]


def run(*command, env=None):
    return subprocess.run(command, capture_output=True, text=True, env=env, timeout=300)


def build_id(path):
    notes = run("readelf", "--notes", str(path)).stdout
    return re.search(r"Build ID: ([0-9a-f]+)", notes).group(1)


def words(text):
    return re.sub(r"[^a-z' ]+", " ", text.lower()).split()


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
        cls.unpacked = cls.work / "unpacked"
        extracted = run("dpkg-deb", "--extract", cls.deb, str(cls.unpacked))
        assert extracted.returncode == 0, extracted.stderr

    @classmethod
    def tearDownClass(cls):
        cls.folder.cleanup()

    def field(self, name):
        return run("dpkg-deb", "--field", self.deb, name).stdout.strip()

    # A developer runs the suite as themselves: dpkg may then work in a root
    # that is theirs (what it installs is owned by them, not by root), but
    # still wants the programs it calls on a normal user's PATH.
    def dpkg(self, root, *arguments):
        path = os.environ.get("PATH", "/usr/bin:/bin") + ":/usr/sbin:/sbin"
        return run("dpkg", f"--root={root}", f"--log={self.work / 'dpkg.log'}", "--force-not-root", *arguments,
                   env=dict(os.environ, PATH=path))

    def test_control_fields_come_from_the_project_and_its_libraries(self):
        self.assertEqual(self.field("Package"), "sorrelvane")
        self.assertEqual(self.field("Version"), VERSION)
        self.assertRegex(self.field("Maintainer"), r"^.+ <[^@ ]+@[^@ ]+>$")
        self.assertRegex(self.field("Description"), r"^system-wide dictation with AI cleanup\n .+")
        depends = self.field("Depends")
        for library in ["libc6", "libgtk-3-0", "libwebkit2gtk-4.1-0", "libdbusmenu-glib4", "libpulse0",
                        "libcurl4", "libsndfile1", "libsoxr0", "libxtst6"]:
            self.assertRegex(depends, rf"(^|, ){library}( \(>= [^)]+\))?(,|$)")
        self.assertNotIn("whisper", depends)  # shipped in the package

    def test_lintian_pedantic_finds_no_errors_no_warnings_and_no_hardening_faults(self):
        checked = run("lintian", "--pedantic", "--display-info", "--fail-on", "error,warning,pedantic", self.deb)
        print(checked.stdout + checked.stderr, file=sys.stderr)
        self.assertEqual(checked.returncode, 0, checked.stdout + checked.stderr)
        self.assertNotIn("hardening-", checked.stdout)

    def test_programs_are_stripped_and_their_debug_information_is_in_the_build(self):
        unpacked = self.unpacked
        for installed, built in [("usr/bin/sorrelvane", "app/sorrelvane"),
                                 ("usr/bin/sorrelvane-cleanup", "service/sorrelvane-cleanup")]:
            sections = run("readelf", "--section-headers", "--wide", str(unpacked / installed)).stdout
            self.assertNotIn(".debug_info", sections)
            self.assertIn(".gnu_debuglink", sections)
            debug = pathlib.Path(BUILD) / f"{built}.debug"
            self.assertIn(".debug_info", run("readelf", "--section-headers", "--wide", str(debug)).stdout)
            self.assertEqual(build_id(unpacked / installed), build_id(debug))

    def test_packaged_program_transcribes_on_processors_without_avx_and_without_avx512(self):
        model = run("/usr/bin/python3", str(REAL_MODEL), "tiny.en")
        if model.returncode == REAL_MODEL_UNREACHABLE:
            self.skipTest(f"real model unavailable: {model.stderr.strip()}")
        self.assertEqual(model.returncode, 0, model.stderr)
        home = self.work / "speaker"
        (home / ".config/sorrelvane").mkdir(parents=True)
        (home / ".config/sorrelvane/config.json").write_text('{"model": "tiny.en", "cleanup": "off"}')
        (home / ".local/share/Sorrelvane/models").mkdir(parents=True)
        (home / ".local/share/Sorrelvane/models/ggml-tiny.en.bin").symlink_to(model.stdout.strip())
        spoken, wav = self.work / "spoken.wav", self.work / "speech.wav"
        self.assertEqual(run("espeak-ng", "-w", str(spoken), SPOKEN).returncode, 0)
        self.assertEqual(run("sox", str(spoken), "-r", "16000", "-c", "1", "-b", "16", str(wav)).returncode, 0)
        env = dict(os.environ, HOME=str(home), XDG_CONFIG_HOME=str(home / ".config"),
                   XDG_DATA_HOME=str(home / ".local/share"), SORRELVANE_TRACE="1")
        for processor, backend in PROCESSORS:
            with self.subTest(processor=processor):
                heard = run("qemu-x86_64", "-cpu", processor, str(self.unpacked / "usr/bin/sorrelvane"),
                            "transcribe", str(wav), env=env)
                self.assertEqual(heard.returncode, 0, heard.stderr[-3000:])
                self.assertEqual(words(heard.stdout), words(SPOKEN))
                loaded = re.findall(r"loaded CPU backend from (\S+)", heard.stderr)
                self.assertEqual([pathlib.Path(path).name for path in loaded], [f"libggml-cpu-{backend}.so"])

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
