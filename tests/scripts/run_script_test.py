#!/usr/bin/python3
"""The decisions of scripts/run.sh and scripts/install-deps.sh: who installs
the packages, who builds and who runs the program, for a desktop user, for
`sudo ./scripts/run.sh` and for root alone.

    run_script_test.py SOURCE_DIR

The two scripts run from a copy of the tree whose build is a stand-in, with
stand-ins for id, sudo, apt-get and dpkg-query on a PATH of their own: each
writes what it was asked, and as which user, to one log. Nothing is
installed, built or started for real.
"""

import os
import pathlib
import shutil
import subprocess
import sys
import tempfile
import textwrap
import unittest

SOURCE = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else ".")
DESKTOP_UID = "1000"

# The user ids come from FAKE_UID; `sudo -u NAME` runs its command as the
# desktop user, plain `sudo` as root.
FAKES = {
    "id": """
        if [ "$1" = -u ] && [ -n "$2" ]; then echo %s; else echo "$FAKE_UID"; fi
    """ % DESKTOP_UID,
    "sudo": """
        uid=0
        if [ "$1" = -u ]; then uid=%s; shift 2; fi
        [ "$1" = -H ] && shift
        echo "sudo as $uid: $*" >> "$LOG"
        FAKE_UID=$uid exec "$@"
    """ % DESKTOP_UID,
    "apt-get": """
        echo "apt-get as $(id -u): $*" >> "$LOG"
    """,
    "dpkg-query": """
        for p in $FAKE_MISSING; do [ "$p" = "$3" ] && exit 1; done
        printf 'install ok installed'
    """,
}
TOOLS = ["bash", "sh", "dirname", "grep", "env", "test", "cat"]


def write_script(path, body):
    path.parent.mkdir(parents=True, exist_ok=True)
    path.write_text("#!/bin/sh\n" + textwrap.dedent(body).lstrip())
    path.chmod(0o755)


class RunScript(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.TemporaryDirectory(prefix="sorrelvane-run-")
        root = pathlib.Path(self.folder.name)
        self.tree, self.bin, self.log = root / "tree", root / "bin", root / "log"
        for script in ["run.sh", "install-deps.sh"]:
            (self.tree / "scripts").mkdir(parents=True, exist_ok=True)
            shutil.copy2(SOURCE / "scripts" / script, self.tree / "scripts" / script)
        write_script(self.tree / "scripts/build.sh", 'echo "build as $(id -u): $*" >> "$LOG"\n')
        write_script(self.tree / "build/app/sorrelvane", 'echo "program as $(id -u): $* DISPLAY=$DISPLAY" >> "$LOG"\n')
        for name, body in FAKES.items():
            write_script(self.bin / name, body)
        for tool in TOOLS:
            (self.bin / tool).symlink_to(shutil.which(tool))

    def tearDown(self):
        self.folder.cleanup()

    def run_script(self, uid, missing="", sudo_user=None, sudo=True):
        if not sudo:
            (self.bin / "sudo").unlink()
        env = {"PATH": str(self.bin), "LOG": str(self.log), "FAKE_UID": uid, "FAKE_MISSING": missing,
               "DISPLAY": ":7"}
        if sudo_user:
            env["SUDO_USER"] = sudo_user
        ran = subprocess.run([str(self.bin / "bash"), str(self.tree / "scripts/run.sh"), "--hotkey", "F9"],
                             env=env, capture_output=True, text=True, timeout=60)
        log = self.log.read_text().splitlines() if self.log.exists() else []
        return ran, log

    def test_who_installs_builds_and_runs(self):
        program = f"program as {DESKTOP_UID}: --hotkey F9 DISPLAY=:7"
        cases = [
            # (who runs it, uid, SUDO_USER, missing packages, the log's lines as "who: what" prefixes)
            ("desktop user, all installed", DESKTOP_UID, None, "",
             [f"build as {DESKTOP_UID}", program]),
            ("desktop user, a package missing", DESKTOP_UID, None, "cmake",
             ["sudo as 0: env DEBIAN_FRONTEND=noninteractive apt-get", "apt-get as 0: -o DPkg::Lock::Timeout=900 update",
              "sudo as 0: env DEBIAN_FRONTEND=noninteractive apt-get", "apt-get as 0: -o DPkg::Lock::Timeout=900 install",
              f"build as {DESKTOP_UID}", program]),
            ("sudo ./scripts/run.sh", "0", "alice", "cmake",
             ["apt-get as 0: -o DPkg::Lock::Timeout=900 update", "apt-get as 0: -o DPkg::Lock::Timeout=900 install",
              f"sudo as {DESKTOP_UID}: env DISPLAY=:7 test -w build",
              f"sudo as {DESKTOP_UID}: env DISPLAY=:7 scripts/build.sh", f"build as {DESKTOP_UID}",
              f"sudo as {DESKTOP_UID}: env DISPLAY=:7 build/app/sorrelvane --hotkey F9", program]),
            ("root alone", "0", None, "cmake",
             ["apt-get as 0: -o DPkg::Lock::Timeout=900 update", "apt-get as 0: -o DPkg::Lock::Timeout=900 install",
              "build as 0", "program as 0: --hotkey F9 DISPLAY=:7"]),
            ("sudo -s by root", "0", "root", "",
             ["build as 0", "program as 0: --hotkey F9 DISPLAY=:7"]),
        ]
        for name, uid, sudo_user, missing, expected in cases:
            with self.subTest(name):
                self.log.unlink(missing_ok=True)
                ran, log = self.run_script(uid, missing, sudo_user)
                self.assertEqual(ran.returncode, 0, ran.stderr)
                self.assertEqual(len(log), len(expected), "\n".join(log))
                for line, prefix in zip(log, expected):
                    self.assertTrue(line.startswith(prefix), f"{line!r} does not start with {prefix!r}")

    def test_a_user_without_sudo_is_told_what_is_missing(self):
        ran, log = self.run_script(DESKTOP_UID, missing="cmake sox", sudo=False)
        self.assertEqual(ran.returncode, 1)
        self.assertEqual(ran.stderr, "install-deps: missing packages: cmake (run as root, or install sudo)\n")
        self.assertEqual(log, [])


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=2)
