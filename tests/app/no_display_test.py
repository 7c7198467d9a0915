#!/usr/bin/python3
"""Started where there is nothing to show it on (a text console, an ssh
login, a desktop that has gone), the program ends at once with the one line
that says why, even when the session has no D-Bus either.

    no_display_test.py SORRELVANE
"""

import pathlib
import subprocess
import sys
import tempfile
import unittest

PROGRAM = sys.argv[1] if len(sys.argv) > 1 else "sorrelvane"
NO_DISPLAY = "sorrelvane: no display: neither DISPLAY nor WAYLAND_DISPLAY names a display server that answers"

# (case, the session's variables besides HOME and PATH; "{runtime}" is an empty runtime folder)
SESSIONS = [
    ("nothing at all", {}),
    ("a display and a bus that are gone",
     {"DISPLAY": ":97", "WAYLAND_DISPLAY": "wayland-gone", "XDG_RUNTIME_DIR": "{runtime}",
      "DBUS_SESSION_BUS_ADDRESS": "unix:path={runtime}/bus"}),
]


class NoDisplay(unittest.TestCase):
    def test_one_line_says_why_it_cannot_start(self):
        for case, session in SESSIONS:
            with self.subTest(case), tempfile.TemporaryDirectory(prefix="sorrelvane-nodisplay-") as folder:
                runtime = pathlib.Path(folder, "runtime")
                runtime.mkdir(mode=0o700)
                env = {"HOME": folder, "PATH": "/usr/bin:/bin"}
                env.update({name: value.format(runtime=runtime) for name, value in session.items()})
                done = subprocess.run([PROGRAM], env=env, stdin=subprocess.DEVNULL, capture_output=True,
                                      text=True, timeout=60)
                self.assertEqual(done.returncode, 1, done.stderr)
                self.assertEqual(done.stderr.splitlines(), [NO_DISPLAY])


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1])
