#!/usr/bin/python3
"""The program's threads, by name, at each point of a dictation.

    threads.py SORRELVANE_BIN

Run through bench/threads.sh, which provides the private desktop. Starts the
program with a generated model and the built-in cleanup, then lists its
threads (from /proc) when it is idle, while the key is held, at the most
while the recording is processed, and idle again afterwards.
"""

import collections
import os
import pathlib
import sys
import tempfile
import time

# Nothing written into the source tree.
sys.dont_write_bytecode = True
sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[1] / "tests/e2e"))
import desktop_app as desk  # noqa: E402


def threads(pid):
    names = collections.Counter()
    for task in pathlib.Path(f"/proc/{pid}/task").iterdir():
        try:
            names[(task / "comm").read_text().strip()] += 1
        except OSError:
            pass  # ended while listed
    return names


def show(moment, names):
    listed = ", ".join(f"{name} x{count}" if count > 1 else name for name, count in sorted(names.items()))
    print(f"{moment:<12} {sum(names.values()):>3}  {listed}")


def main():
    work = pathlib.Path(tempfile.mkdtemp(prefix="sorrelvane-threads-"))
    home = work / "home"
    data_dir = home / ".local/share/Sorrelvane"
    desk.write_test_model(work / "model.bin", "tiny")
    desk.save_tone(home, "auto")
    desk.place_model(data_dir, work / "model.bin")
    samples = desk.speech("hello world, this is a test of the threads", work)
    mic, keys = desk.PipeMicrophone(), desk.Keyboard()
    app = desk.Sorrelvane(sys.argv[1], home, None)
    try:
        assert app.wait_started(), app.errors()
        time.sleep(2)  # the model preloaded, the page settled
        pid = app.process.pid
        show("idle", threads(pid))
        pressed = desk.now_us()
        keys.press_dictation_key()
        assert app.wait_for('event sv-state "recording"', after=pressed), app.errors()
        desk.eventually(mic.recorder_running)
        mic.play(samples)
        show("recording", threads(pid))
        released = keys.release_dictation_key()
        busiest = collections.Counter()
        while not app.wait_for('event sv-state "ready"', after=released, timeout=0.01):
            now = threads(pid)
            if sum(now.values()) > sum(busiest.values()):
                busiest = now
        show("processing", busiest)
        time.sleep(2)
        show("idle again", threads(pid))
    finally:
        app.close()
        keys.close()
        mic.close()


if __name__ == "__main__":
    main()
