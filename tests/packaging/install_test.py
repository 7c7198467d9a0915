#!/usr/bin/python3
"""`cmake --install` into a temporary folder, as a packager would stage it.

    install_test.py BUILD_DIR APP_ID VERSION [WHISPER_VERSION]

Installs with DESTDIR under the prefix /usr/local and checks every installed
file with the tool the desktop itself trusts: desktop-file-validate for the
launcher, appstreamcli for the metainfo, man for the manual page, the PNG
headers for the icon sizes; then runs the installed program.
"""

import gzip
import os
import pathlib
import re
import shlex
import struct
import subprocess
import sys
import tempfile
import unittest

BUILD, APP_ID, VERSION = sys.argv[1:4] if len(sys.argv) >= 4 else (None, None, None)
WHISPER_VERSION = sys.argv[4] if len(sys.argv) > 4 else ""
PREFIX = "usr/local"
SOURCE = pathlib.Path(__file__).resolve().parents[2]
ICON_SIZES = [16, 22, 24, 32, 48, 64, 128, 256, 512]


def run(*command, env=None):
    return subprocess.run(command, capture_output=True, text=True, env=env, timeout=120)


def png_size(path):
    header = path.read_bytes()[:24]
    assert header[:8] == b"\x89PNG\r\n\x1a\n", f"{path} is no PNG"
    return struct.unpack(">II", header[16:24])


def help_blocks(text):
    """`--help`'s blocks, each a heading line and its "  left  right" rows."""
    return [block.splitlines() for block in text.strip("\n").split("\n\n")]


def left_column(rows):
    return [re.match(r"  (\S.*?)(?:  +\S|$)", row).group(1) for row in rows]


def help_words(calls):
    """The commands and options the usage rows name, not their placeholders."""
    words = set()
    for call in calls:
        words |= {w for w in re.split(r"[\s|,\[\]]+", call) if w and w != "sorrelvane" and not w.isupper()}
    return words


def man_tags(page, section):
    """The names a section of a man page source lists as tagged paragraphs
    (`.TP` then `.B name`, `.BR a ", " b`, `.BI name " placeholder"`): the
    bold words, not the roman or italic ones between them."""
    body = page.split(f"\n.SH {section}\n", 1)[1].split("\n.SH ", 1)[0].split("\n")
    names = set()
    for tag in (line for before, line in zip(body, body[1:]) if before == ".TP"):
        macro, *args = shlex.split(tag.replace("\\-", "-"))
        bold = args if macro == ".B" else args[::2]
        names |= {word for arg in bold for word in arg.split()}
    return names


class InstalledFiles(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.folder = tempfile.TemporaryDirectory(prefix="sorrelvane-install-")
        cls.root = pathlib.Path(cls.folder.name) / "root"
        env = dict(os.environ, DESTDIR=str(cls.root))
        installed = run("cmake", "--install", BUILD, "--prefix", "/" + PREFIX, env=env)
        assert installed.returncode == 0, installed.stdout + installed.stderr
        cls.prefix = cls.root / PREFIX

    @classmethod
    def tearDownClass(cls):
        cls.folder.cleanup()

    def test_installs_exactly_these_files(self):
        expected = {
            "bin/sorrelvane",
            "bin/sorrelvane-cleanup",
            f"share/applications/{APP_ID}.desktop",
            f"share/metainfo/{APP_ID}.metainfo.xml",
            f"share/icons/hicolor/scalable/apps/{APP_ID}.svg",
            "share/man/man1/sorrelvane.1.gz",
            "share/man/man1/sorrelvane-cleanup.1.gz",
            "share/doc/sorrelvane/README.md",
            "share/doc/sorrelvane/copyright",
            "share/doc/sorrelvane/changelog.gz",
            "share/doc/sorrelvane/docs/usage.md",
            "share/doc/sorrelvane/docs/desktops.md",
            "share/lintian/overrides/sorrelvane",
        } | {f"share/icons/hicolor/{n}x{n}/apps/{APP_ID}.png" for n in ICON_SIZES}
        found = {str(p.relative_to(self.prefix)) for p in self.prefix.rglob("*") if not p.is_dir()}
        private = {path for path in found if re.match(r"lib/([^/]+/)?sorrelvane/", path)}
        self.assertEqual(found - private, expected)
        self.assertEqual(len({path.rsplit("/", 1)[0] for path in private}), 1, private)
        # whisper.cpp and ggml by their sonames and their files, and a CPU back
        # end for x86-64-v2 (SSE4.2), AVX2 and AVX-512 processors.
        names = {path.rsplit("/", 1)[1] for path in private}
        for soname in ["libwhisper.so.1", "libggml.so.0", "libggml-base.so.0"]:
            self.assertIn(soname, names)
            self.assertTrue(any(name.startswith(soname + ".") for name in names), soname)
        for variant in ["sse42", "haswell", "skylakex"]:
            self.assertIn(f"libggml-cpu-{variant}.so", names)
        self.assertEqual({p.name for p in self.root.iterdir()}, {"usr"})
        self.assertTrue(os.access(self.prefix / "bin/sorrelvane", os.X_OK))
        self.assertTrue(os.access(self.prefix / "bin/sorrelvane-cleanup", os.X_OK))

    def test_launcher_is_valid_and_starts_the_program_by_its_icon(self):
        launcher = self.prefix / f"share/applications/{APP_ID}.desktop"
        checked = run("desktop-file-validate", str(launcher))
        self.assertEqual((checked.returncode, checked.stdout + checked.stderr), (0, ""))
        text = launcher.read_text()
        for line in ["Name=Sorrelvane", f"Icon={APP_ID}", "Exec=sorrelvane", "Categories=Utility;Accessibility;",
                     "StartupNotify=false", "Terminal=false"]:
            self.assertIn(line + "\n", text)
        self.assertRegex(text, r"\nComment=.+\n")

    def test_metainfo_is_valid_and_names_the_launcher_and_this_version(self):
        metainfo = self.prefix / f"share/metainfo/{APP_ID}.metainfo.xml"
        checked = run("appstreamcli", "validate", "--no-net", "--pedantic", str(metainfo))
        self.assertEqual(checked.returncode, 0, checked.stdout + checked.stderr)
        text = metainfo.read_text()
        self.assertIn(f"<id>{APP_ID}</id>", text)
        self.assertIn(f'<launchable type="desktop-id">{APP_ID}.desktop</launchable>', text)
        self.assertIn(f'<release version="{VERSION}"', text)
        self.assertIn('<content_rating type="oars-1.1"', text)
        # The screenshots are the pictures the screenshot test leaves in docs/.
        pictures = re.findall(r"<image [^>]*>[^<]*/([^/<]+)</image>", text)
        self.assertTrue(pictures, text)
        for picture in pictures:
            self.assertTrue((SOURCE / "docs" / picture).is_file(), picture)

    def test_man_page_formats_without_warnings(self):
        page = self.prefix / "share/man/man1/sorrelvane.1.gz"
        formatted = run("man", "--warnings", "-l", str(page), env=dict(os.environ, MANWIDTH="80", LC_ALL="C.UTF-8"))
        self.assertEqual((formatted.returncode, formatted.stderr), (0, ""))
        for heading in ["SYNOPSIS", "DESCRIPTION", "COMMANDS", "OPTIONS", "SETTINGS", "FILES", "ENVIRONMENT"]:
            self.assertRegex(formatted.stdout, rf"\n{heading}\n")
        for word in ["transcribe", "--clean", "--version", "--help", "tone", "hotkey", "microphone", "model",
                     "config.json", "SORRELVANE_API", "SORRELVANE_TRACE", "https_proxy", "XDG_DATA_HOME"]:
            self.assertIn(word, formatted.stdout)

    def test_service_man_page_formats_without_warnings(self):
        page = self.prefix / "share/man/man1/sorrelvane-cleanup.1.gz"
        formatted = run("man", "--warnings", "-l", str(page), env=dict(os.environ, MANWIDTH="80", LC_ALL="C.UTF-8"))
        self.assertEqual((formatted.returncode, formatted.stderr), (0, ""))
        for word in ["--listen", "--token-file", "--engine", "--endpoint", "--api-key-file", "--deadline-ms",
                     "cleanup-service.json", "PRIVACY"]:
            self.assertIn(word, formatted.stdout)

    def test_icons_have_the_size_their_folder_names(self):
        for n in ICON_SIZES:
            with self.subTest(size=n):
                self.assertEqual(png_size(self.prefix / f"share/icons/hicolor/{n}x{n}/apps/{APP_ID}.png"), (n, n))
        svg = (self.prefix / f"share/icons/hicolor/scalable/apps/{APP_ID}.svg").read_text()
        self.assertTrue(svg.startswith("<svg"))

    def test_installed_program_tells_its_versions_and_help(self):
        program = str(self.prefix / "bin/sorrelvane")
        version = run(program, "--version")
        self.assertEqual(version.returncode, 0, version.stderr)
        whisper = re.escape(WHISPER_VERSION) if WHISPER_VERSION else r"\d+\.\d+\.\d+"
        self.assertRegex(version.stdout, rf"\Asorrelvane {re.escape(VERSION)}\nwhisper\.cpp {whisper}\n\Z")

        shown = run(program, "--help")
        self.assertEqual(shown.returncode, 0, shown.stderr)
        # Every row is "  call  meaning", the meanings of a block in one column.
        for heading, *rows in help_blocks(shown.stdout):
            columns = {re.match(r"  \S.*?  +(?=\S)", row).end() for row in rows}
            self.assertEqual(len(columns), 1, shown.stdout)
        for call in ["sorrelvane ", "transcribe FILE [--clean]", "--version", "--help"]:
            self.assertIn(call, shown.stdout)

        wrong = run(program, "--no-such-option")
        expected = 'sorrelvane: unknown command "--no-such-option"; see sorrelvane --help\n'
        self.assertEqual((wrong.returncode, wrong.stdout, wrong.stderr), (2, "", expected))

    # The manual page names every command, option and settings key the program
    # has, and no other: the commands and options as `--help` lists them, the
    # keys as its settings block does (the program's one table of the keys it
    # stores, which settings_test holds to what it writes).
    def test_man_page_lists_what_the_program_has(self):
        page = gzip.decompress((self.prefix / "share/man/man1/sorrelvane.1.gz").read_bytes()).decode()
        (usage, *calls), (settings_heading, *settings) = help_blocks(run(str(self.prefix / "bin/sorrelvane"),
                                                                          "--help").stdout)
        self.assertEqual(usage, "usage:")
        self.assertTrue(settings_heading.startswith("settings"), settings_heading)
        self.assertEqual(man_tags(page, "COMMANDS") | man_tags(page, "OPTIONS"), help_words(left_column(calls)))
        self.assertEqual(man_tags(page, "SETTINGS"), set(left_column(settings)))


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=2)
