#!/usr/bin/python3
"""From letting go of Alt+Space to the text in the focused field.

    latency_bench.py SORRELVANE_BIN WHISPER_CLI [RUNS] [--kwin | --sway]

Run through bench/latency_bench.sh, which provides the private desktop; with
--kwin, the KWin one: the key is held on the RemoteDesktop portal's keyboard,
reaches Sorrelvane through the GlobalShortcuts portal, and the text goes into
a native Wayland field through the portal's keyboard; with --sway, headless
sway without XWayland: the key's edges are the press and release calls a sway
binding makes (with dbus-send), and the text goes into a native
Wayland field through the virtual keyboard. For recordings of 2, 5,
10 and 20 s whose speech ends just before the release (silence first),
dictates RUNS times into a text field (a local
cleanup service answers at once) and splits the time from the key release to
the text in the field by the milestones the program prints with
SORRELVANE_TRACE set:

  release    key release to the pipeline's start (the 150 ms release delay)
  prepare    copying and preparing the recording
  recognise  whisper.cpp: what is left at release (the speech after the last
             pause that ended a phrase while the key was held, or all of it),
             and the wait for a phrase still being recognised
  cleanup    the round trip to the cleanup service
  paste      reading and setting the clipboard, the 80 ms pause and the first
             two key events (20 ms pause before each) until the field changed

"held" is how many phrases were recognised before the release.
"other" is what remains once recognition, the cleanup round trip and the
fixed pauses before the text is in (150 + 80 + 2 x 20 ms) are taken away; the
goal is under 30 ms. The last two key pauses and the 250 ms before the
clipboard is restored come after the text is in.
Beside it: whisper.cpp's own whisper-cli with its default settings on the
same samples and model (wall time, model load included). The model is
SORRELVANE_TEST_MODEL, or the real base model
(scripts/real_model.py), or, when no real weights can be downloaded, one with the
dimensions of ggml-base.en.bin and random weights.
"""

import os
import pathlib
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

# Nothing written into the source tree.
sys.dont_write_bytecode = True
sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[1] / "tests/e2e"))
import desktop_app as desk  # noqa: E402

UTTERANCES = {
    2: "Hello world, this is a test.",
    5: "Please send the quarterly report to the finance team by Friday afternoon.",
    10: "Please send the quarterly report to the finance team by Friday afternoon, and copy me on the reply, "
        "because I want to check the numbers before the board meeting next week.",
    20: "Please send the quarterly report to the finance team by Friday afternoon, and copy me on the reply, "
        "because I want to check the numbers before the board meeting next week. After that, book a room for "
        "the design review on Tuesday, invite the whole product group, and ask them to read the proposal first.",
}
CLEAN = "Cleaned text."
FIXED_MS = {"release": 150, "paste": 80 + 2 * 20}
PHASES = ["release", "prepare", "recognise", "cleanup", "paste"]


def speech_ending_at_release(text, work, seconds):
    """`seconds` of sound whose speech ends as the key is let go (0.2 s
    before): silence first, so that whatever recognition goes on while the
    key is held, the last phrase is left for the release."""
    spoken = desk.speech(text, work)
    missing = int(seconds * desk.SAMPLE_RATE) * 4 - len(spoken)
    return bytes(max(0, missing)) + spoken


def whisper_cli_seconds(whisper_cli, model, wav):
    started = time.monotonic()
    subprocess.run([whisper_cli, "-m", str(model), "-f", str(wav), "-np"], check=True, capture_output=True)
    return time.monotonic() - started


def wayland_environment():
    return dict({name: value for name, value in os.environ.items() if name != "DISPLAY"}, GDK_BACKEND="wayland")


class SwayBinding(desk.VerbKey):
    """The key as sway's `bindsym` and `bindsym --release` hand it over, in
    the bindings' quickest form: the running instance called with dbus-send
    (`sorrelvane press` itself loads the whole program's libraries first)."""

    def verb(self, name):
        done = subprocess.run(["dbus-send", "--session", "--print-reply", "--dest=com.sorrelvane.desktop",
                               "/com/sorrelvane/desktop", "com.sorrelvane.desktop.RemoteControl." + name.title()],
                              capture_output=True, text=True, timeout=30)
        return done.returncode, done.stderr

    def close(self):
        pass


KEYBOARDS = {
    "x11": lambda _: desk.Keyboard(),
    "kwin": lambda _: desk.PortalKeyboard(),
    "sway": SwayBinding,
}
DESKTOP_NAMES = {"x11": "X11", "kwin": "KWin, portals", "sway": "sway, key commands, virtual keyboard"}


class Bench:
    def __init__(self, sorrelvane, work, model, desktop="x11"):
        self.work = work
        self.home = work / "home"
        data_dir = self.home / ".local/share/Sorrelvane"
        desk.save_tone(self.home, "email")
        desk.place_model(data_dir, model)
        self.mic = desk.PipeMicrophone()
        self.cleanup = desk.CleanupServer(CLEAN)
        wayland = desktop != "x11"
        self.keys = KEYBOARDS[desktop](sorrelvane)
        self.set_clipboard = desk.set_wayland_clipboard if wayland else desk.set_clipboard
        # Without XWayland on sway, as a native Wayland session runs it.
        self.app = desk.Sorrelvane(sorrelvane, self.home, self.cleanup.url,
                                   {"DISPLAY": None} if desktop == "sway" else None)
        if not self.app.wait_started():
            raise SystemExit("sorrelvane did not start:\n" + self.app.errors())
        self.target = desk.TargetWindow(env=wayland_environment() if wayland else None)
        if not self.target_focused(desktop):
            raise SystemExit("the target window has no focus")
        time.sleep(0.5)  # GTK on Wayland takes keys a moment after the focus

    def target_focused(self, desktop):
        # sway's seat has no keyboard until the paste's virtual keyboard joins
        # it, so the field hears of its focus only then: ask sway.
        if desktop == "sway":
            return desk.eventually(lambda: desk.sway_focused_title() == "paste target", timeout=30)
        return self.target.wait_focused()

    def close(self):
        for part in (self.target, self.app, self.keys, self.cleanup, self.mic):
            part.close()

    def milestone(self, what, after):
        found = self.app.wait_for(what, after=after, timeout=300)
        if not found:
            raise SystemExit(f"no '{what}':\n" + self.app.errors())
        return found

    def dictate(self, samples):
        """One dictation; the phases in ms."""
        self.set_clipboard("what the user had copied")
        pressed = desk.now_us()
        self.keys.press_dictation_key()
        self.milestone('event sv-state "recording"', pressed)
        if not desk.eventually(self.mic.recorder_running):
            raise SystemExit("nobody records")
        self.mic.play(samples)
        time.sleep(0.2)
        released = self.keys.release_dictation_key()
        at = {what: self.milestone("dictation " + what, released)
              for what in ("started", "prepared", "transcribed", "cleaned")}
        held = sum(1 for what, us in self.app.trace()
                   if what == "dictation phrase recognised" and pressed <= us <= released)
        self.milestone('event sv-state "ready"', released)
        changes = self.target.text_changes(after_us=released)
        if not changes or not changes[0][1].endswith(CLEAN):
            raise SystemExit(f"the text did not arrive: {changes}")
        in_field = changes[0][0]
        ms = {
            "release": at["started"] - released,
            "prepare": at["prepared"] - at["started"],
            "recognise": at["transcribed"] - at["prepared"],
            "cleanup": at["cleaned"] - at["transcribed"],
            "paste": in_field - at["cleaned"],
            "total": in_field - released,
        }
        ms = {name: value / 1000 for name, value in ms.items()}
        ms["held"] = held
        ms["other"] = ms["total"] - ms["recognise"] - ms["cleanup"] - sum(FIXED_MS.values())
        return ms


def main():
    sorrelvane, whisper_cli = sys.argv[1], sys.argv[2]
    runs = int(sys.argv[3]) if len(sys.argv) > 3 else 3
    desktop = next((option[2:] for option in sys.argv[4:] if option in ("--kwin", "--sway")), "x11")
    work = pathlib.Path(tempfile.mkdtemp(prefix="sorrelvane-latency-"))
    model = os.environ.get("SORRELVANE_TEST_MODEL")
    why = None
    if not model:
        model, why = desk.real_model("base")
    if not model:
        model = work / "ggml-base.en.bin"
        desk.write_test_model(model, "base")
        print(f"{why}: base size, random weights")
    print(f"model: {model}; runs: {runs} per length (medians, ms); {DESKTOP_NAMES[desktop]}")
    bench = Bench(sorrelvane, work, model, desktop)
    try:
        first = bench.dictate(desk.speech(UTTERANCES[2], work, 2))
        print(f"first dictation (model loaded in the background at start-up): recognise {first['recognise']:.0f} ms")
        header = ["audio", "held"] + PHASES + ["total", "other", "whisper-cli"]
        print(" ".join(f"{h:>11}" for h in header))
        for seconds, text in UTTERANCES.items():
            samples = speech_ending_at_release(text, work, seconds)
            wav = work / f"speech-{seconds}.wav"
            desk.write_wav(samples, wav)
            rows, cli = [], []
            for _ in range(runs):  # alternately, so both see the same load
                rows.append(bench.dictate(samples))
                cli.append(whisper_cli_seconds(whisper_cli, model, wav) * 1000)
            median = {name: statistics.median(r[name] for r in rows) for name in rows[0]}
            cells = [f"{seconds} s", f"{median['held']:g}"]
            cells += [f"{median[name]:.1f}" for name in PHASES + ["total", "other"]]
            cells.append(f"{statistics.median(cli):.0f}")
            print(" ".join(f"{c:>11}" for c in cells))
            print(" " * 12 + "other per run: " + ", ".join(f"{r['other']:.1f}" for r in rows))
    finally:
        bench.close()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
