#!/usr/bin/python3
"""Whole-product dictations on the private test desktop.

    dictation_e2e_test.py SORRELVANE_BIN ARTEFACTS_DIR [unittest arguments]

Sorrelvane runs as a user starts it, with a private home holding the model
file and the tone "email". The default PulseAudio source plays espeak-ng
speech while the test holds Alt+Space through XTest; a cleanup service on
loopback records what it gets and answers with a known text; a window with a
focused text field receives the paste. The tests follow the program through
the milestones it prints with SORRELVANE_TRACE set.

Without SORRELVANE_API the program cleans with its built-in rules, or with
the real `sorrelvane-cleanup` (SORRELVANE_CLEANUP_BIN; those tests are
skipped without it) when its settings choose the service.

The model is a small one with random weights (tests/speech/write_test_model.py),
so the transcript is whatever it yields: the tests check the plumbing, and
tie the transcript to what `sorrelvane transcribe` makes of the same samples.
With SORRELVANE_TEST_MODEL=/path/ggml-base.en.bin they also check the words.
"""

import os
import pathlib
import re
import shutil
import sys
import tempfile
import time
import unittest

# Nothing written into the source tree.
sys.dont_write_bytecode = True
sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))
import desktop_app as desk  # noqa: E402

SORRELVANE = sys.argv[1] if len(sys.argv) > 1 else None
ARTEFACTS = pathlib.Path(sys.argv[2]) if len(sys.argv) > 2 else None
REAL_MODEL = os.environ.get("SORRELVANE_TEST_MODEL")
CLEANUP_SERVICE = os.environ.get("SORRELVANE_CLEANUP_BIN") or None

SPOKEN = "hello world, this is a dictation test"
CLEAN = "Hello world — this is a dictation test."
PREVIOUS_CLIPBOARD = "what the user had copied"
RUN_SECONDS = 120  # one dictation, release to "ready", on a slow shared machine

CLEANED_HERE = "cleaned on this machine"
NOTE_TOO_SHORT = "Too short \u2014 hold while you speak."
NOTE_NOT_DOWNLOADED = "Speech model not downloaded \u2014 check the network"
NOTE_DAMAGED = "Speech model damaged \u2014 downloading it again"
CANCELLED = [("sv-state", "recording"), ("sv-note", "Cancelled"), ("sv-state", "ready")]


def state(text):
    return ("sv-state", text)


def delivered(text, mark=None):
    """The events of a dictation that pastes `text`; `mark`: what the pill
    says of it after "Pasted · "."""
    marks = [("sv-uncleaned", mark)] if mark else []
    return [state("recording"), state("transcribing"), state("cleaning"), *marks, ("sv-result", text), state("ready")]


def reports(app):
    """The "sorrelvane: " lines that are not trace milestones."""
    return desk.reports(app.errors())


class EndToEnd(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.work = pathlib.Path(tempfile.mkdtemp(prefix="sorrelvane-e2e-"))
        cls.model = REAL_MODEL or cls.work / "ggml-base.en.bin"
        if not REAL_MODEL:
            desk.write_test_model(cls.model, "tiny")
        cls.samples = desk.speech(SPOKEN, cls.work)
        cls.wav = cls.work / "speech.wav"
        desk.write_wav(cls.samples, cls.wav)
        cls.keys = desk.Keyboard()
        # What recognition makes of exactly these samples, outside the desktop.
        home = cls.work / "transcribe-home"
        desk.place_model(home / ".local/share/Sorrelvane", cls.model)
        cls.transcript = desk.transcribe_file(SORRELVANE, home, cls.wav)
        # The built-in rules' text of it, in the tone "email" the tests save.
        desk.save_tone(home, "email")
        cls.rules_text = desk.transcribe_file(SORRELVANE, home, cls.wav, clean=True)

    @classmethod
    def tearDownClass(cls):
        cls.keys.close()
        shutil.rmtree(cls.work, ignore_errors=True)

    def setUp(self):
        # Runs last: a failed test leaves no key held for the next.
        self.addCleanup(self.keys.release_dictation_key)
        self.home = pathlib.Path(tempfile.mkdtemp(prefix="home-", dir=self.work))
        self.mic = desk.PipeMicrophone()
        self.addCleanup(self.mic.close)
        self.cleanup = desk.CleanupServer(CLEAN)
        self.addCleanup(self.cleanup.close)

    def start(self, api, with_model=True, env=None, **settings):
        """Sorrelvane up and its pill shown, then the target window focused.
        `api` None: no SORRELVANE_API; `settings`: more keys for config.json."""
        data_dir = self.home / ".local/share/Sorrelvane"
        desk.save_tone(self.home, "email", **settings)
        if with_model:
            desk.place_model(data_dir, self.model)
        self.app = desk.Sorrelvane(SORRELVANE, self.home, api, env)
        self.addCleanup(self.app.close)
        self.assertTrue(self.app.wait_started(), self.app.errors())
        # With no window manager, the target takes the focus itself.
        self.target = desk.TargetWindow()
        self.addCleanup(self.target.close)
        self.assertTrue(self.target.wait_focused())

    def dictate(self, samples=None, while_recording=None, press_while_processing=False, key=None):
        """One dictation: hold Alt+Space (or `key`) while the microphone plays
        `samples` (or for a second, without sound), then let go. The events of
        the run."""
        key = key or self.keys
        pressed = desk.now_us()
        key.press_dictation_key()
        self.assertTrue(self.app.wait_for('event sv-state "recording"', after=pressed), self.app.errors())
        if samples:
            self.assertTrue(desk.eventually(self.mic.recorder_running), "nobody records")
            self.mic.play(samples)
            # The last chunks reach the recorder before the key goes up.
            time.sleep(0.2)
        else:
            time.sleep(1.0)
        if while_recording:
            while_recording()
        released = key.release_dictation_key()
        if press_while_processing:
            # Well inside the release delay: the dictation is still running.
            self.keys.press_dictation_key()
            time.sleep(0.05)
            self.keys.release_dictation_key()
        self.assertTrue(self.app.wait_for('event sv-state "ready"', after=released, timeout=RUN_SECONDS),
                        self.app.errors())
        return self.app.events(after=pressed)

    def tap(self, *keys):
        self.keys.press(*keys)
        return self.keys.release(*keys)

    def cancel(self, start, cancel, release_key=None):
        """A recording that `start` begins and that plays the samples, then
        `cancel`; `release_key` runs once the pill says so. The run's events."""
        pressed = desk.now_us()
        start()
        self.assertTrue(self.app.wait_for('event sv-state "recording"', after=pressed), self.app.errors())
        self.assertTrue(desk.eventually(self.mic.recorder_running), "nobody records")
        self.mic.play(self.samples)
        time.sleep(0.2)
        cancel()
        if release_key:
            self.assertTrue(self.app.wait_for('event sv-note "Cancelled"', after=pressed), self.app.errors())
            release_key()
        self.assertTrue(self.app.wait_for('event sv-state "ready"', after=pressed, timeout=RUN_SECONDS),
                        self.app.errors())
        return self.app.events(after=pressed)

    def wait_for_text(self, text):
        self.assertTrue(desk.eventually(lambda: self.target.text() == text), self.target.lines)

    def assert_clipboard_restored(self):
        self.assertTrue(desk.eventually(lambda: desk.clipboard() == PREVIOUS_CLIPBOARD), desk.clipboard())

    def screenshot_recording_pill(self):
        shot = ARTEFACTS / "pill-recording.png"
        ARTEFACTS.mkdir(parents=True, exist_ok=True)

        def painted():
            return desk.screenshot_pill(shot) and float(desk.run("identify", "-format", "%[fx:mean]", str(shot))) > 0.3

        # A loaded machine can take seconds for the first paint of a new state.
        self.assertTrue(desk.eventually(painted, timeout=20), shot)

    def test_generated_model_hears_something(self):
        self.assertTrue(self.transcript.strip(), "the test model yields no text for speech")
        self.assertNotIn("[blank_audio]", self.transcript.lower())

    def test_dictations_paste_the_cleaned_text_and_give_the_clipboard_back(self):
        desk.set_clipboard(PREVIOUS_CLIPBOARD)
        self.start(api=self.cleanup.url)

        self.assertEqual(self.dictate(self.samples, while_recording=self.screenshot_recording_pill), delivered(CLEAN))
        self.wait_for_text(CLEAN)
        self.assert_clipboard_restored()
        [request] = self.cleanup.requests
        self.assertEqual(request["path"], "/api/clean")
        self.assertEqual(request["body"], {"raw": self.transcript, "tone": "email"})
        if REAL_MODEL:
            words = re.sub(r"[^a-z ]", " ", self.transcript.lower()).split()
            for word in ("hello", "world", "dictation", "test"):
                self.assertIn(word, words)

        # Again, with a second press let go while the first is still in its
        # release delay: the press starts nothing, and the run ends as usual.
        self.assertEqual(self.dictate(self.samples, press_while_processing=True), delivered(CLEAN))
        self.wait_for_text(CLEAN + " " + CLEAN)
        self.assertEqual([r["body"] for r in self.cleanup.requests], [{"raw": self.transcript, "tone": "email"}] * 2)
        self.assert_clipboard_restored()
        self.assertNotIn("\nsorrelvane: paste failed", self.app.errors())

        # The tray's Recent submenu holds both results and copies one back.
        tray = desk.TrayMenu()
        recent = tray.find("Recent")[2]
        self.assertEqual([item[1]["label"] for item in recent], [CLEAN[:40] + ("…" if len(CLEAN) > 40 else "")] * 2)
        tray.click(recent[1][0])
        self.assertTrue(desk.eventually(lambda: desk.clipboard() == CLEAN), desk.clipboard())

    def test_escape_cancels_a_dictation_and_otherwise_reaches_the_focused_window(self):
        desk.set_clipboard(PREVIOUS_CLIPBOARD)
        self.start(api=self.cleanup.url)
        self.tap("Escape")
        self.assertTrue(desk.eventually(lambda: self.target.escapes() == 1), self.target.lines)

        # Pressed while the key is held.
        self.assertEqual(self.cancel(self.keys.press_dictation_key, lambda: self.tap("Escape"),
                                     release_key=self.keys.release_dictation_key), CANCELLED)
        self.assertEqual(self.cleanup.requests, [])
        self.assertEqual(self.target.escapes(), 1, "the dictation's Escape was not the window's")
        self.assertEqual(desk.clipboard(), PREVIOUS_CLIPBOARD)
        self.assertEqual(reports(self.app), [])

        # Given back at the run's end: Escape is the window's again, and the
        # next dictation pastes as ever.
        self.tap("Escape")
        self.assertTrue(desk.eventually(lambda: self.target.escapes() == 2), self.target.lines)
        self.assertEqual(self.dictate(self.samples), delivered(CLEAN))
        self.wait_for_text(CLEAN)
        self.assert_clipboard_restored()
        self.assertEqual(self.target.text_changes()[0][1], CLEAN, "the cancelled words were never pasted")

    def test_in_toggle_mode_a_tap_starts_and_the_next_ends(self):
        desk.set_clipboard(PREVIOUS_CLIPBOARD)
        self.start(api=self.cleanup.url, mode="toggle")
        pressed = desk.now_us()
        self.tap("Alt_L", "space")
        self.assertTrue(self.app.wait_for('event sv-state "recording"', after=pressed), self.app.errors())
        self.assertTrue(desk.eventually(self.mic.recorder_running), "nobody records")
        self.mic.play(self.samples)
        time.sleep(0.2)
        self.assertFalse(self.app.wait_for('event sv-state "transcribing"', after=pressed, timeout=0.5),
                         "the key's release ended nothing")
        ended = self.tap("Alt_L", "space")
        self.assertTrue(self.app.wait_for('event sv-state "ready"', after=ended, timeout=RUN_SECONDS),
                        self.app.errors())
        self.assertEqual(self.app.events(after=pressed), delivered(CLEAN))
        self.wait_for_text(CLEAN)
        self.assert_clipboard_restored()

        # With the key up, Escape still cancels while the recording goes on.
        self.assertEqual(self.cancel(lambda: self.tap("Alt_L", "space"), lambda: self.tap("Escape")), CANCELLED)
        self.assertEqual(self.target.text(), CLEAN)
        self.assertEqual(len(self.cleanup.requests), 1)
        self.assertEqual(self.target.escapes(), 0)

    def test_a_32_bit_stereo_48_khz_microphone_dictates(self):
        # Built-in and USB microphones under PipeWire are mostly like this.
        self.mic.close()
        self.mic = desk.PipeMicrophone("s32le", 48000, 2, 4)
        self.addCleanup(self.mic.close)
        self.start(api=self.cleanup.url)
        self.assertEqual(self.dictate(desk.as_s32_stereo_48k(self.samples)), delivered(CLEAN))
        self.wait_for_text(CLEAN)
        self.assertEqual([r["body"] for r in self.cleanup.requests], [{"raw": self.transcript, "tone": "email"}])

    def test_the_key_verbs_drive_dictations_as_the_hot_key_does(self):
        press_release = desk.VerbKey(SORRELVANE)
        status, errors = press_release.verb("press")
        self.assertEqual((status, errors), (1, "sorrelvane: press: Sorrelvane is not running; start it first\n"))

        desk.set_clipboard(PREVIOUS_CLIPBOARD)
        self.start(api=self.cleanup.url)
        self.assertEqual(self.dictate(self.samples, key=press_release), delivered(CLEAN))
        self.wait_for_text(CLEAN)
        self.assert_clipboard_restored()

        toggles = desk.VerbKey(SORRELVANE, press="toggle", release="toggle")
        self.assertEqual(self.dictate(self.samples, key=toggles), delivered(CLEAN))
        self.wait_for_text(CLEAN + " " + CLEAN)
        self.assert_clipboard_restored()
        self.assertEqual(len(self.cleanup.requests), 2)

        # `sorrelvane cancel` during a recording: nothing more is pasted.
        self.assertEqual(self.cancel(press_release.press_dictation_key,
                                     lambda: self.assertEqual(press_release.verb("cancel"), (0, "")),
                                     release_key=press_release.release_dictation_key), CANCELLED)
        self.assertEqual(self.target.text(), CLEAN + " " + CLEAN)
        self.assertEqual(len(self.cleanup.requests), 2)
        self.assert_clipboard_restored()

    def test_without_the_cleanup_service_the_rules_text_is_pasted(self):
        desk.set_clipboard(PREVIOUS_CLIPBOARD)
        self.start(api=desk.closed_port_url())
        self.assertEqual(self.dictate(self.samples), delivered(self.rules_text, mark=CLEANED_HERE))
        self.wait_for_text(self.rules_text)
        self.assert_clipboard_restored()
        [report] = reports(self.app)
        self.assertTrue(report.startswith("sorrelvane: cleanup not used (down): "), report)

    def test_a_fresh_home_cleans_with_the_built_in_rules(self):
        # Nothing saved but the tone, and no SORRELVANE_API: nothing is sent.
        self.start(api=None)
        self.assertEqual(self.dictate(self.samples), delivered(self.rules_text))
        self.wait_for_text(self.rules_text)
        self.assertEqual(self.cleanup.requests, [])
        self.assertEqual(reports(self.app), [])

    def test_cleanup_off_pastes_what_was_heard_without_asking_anyone(self):
        # Not even the service SORRELVANE_API names.
        self.start(api=self.cleanup.url, cleanup="off", cleanup_url=self.cleanup.url)
        expected = [state("recording"), state("transcribing"), ("sv-result", self.transcript), state("ready")]
        self.assertEqual(self.dictate(self.samples), expected)
        self.wait_for_text(self.transcript)
        self.assertEqual(self.cleanup.requests, [])
        self.assertEqual(reports(self.app), [])

    def test_a_chosen_microphone_that_is_gone_is_named_and_the_default_records(self):
        self.start(api=self.cleanup.url, microphone="sv_unplugged_mic")
        note = ("sv-note", "sv_unplugged_mic is not connected \u2014 using the default microphone.")
        events = self.dictate(self.samples)
        self.assertEqual(events, [state("recording"), note, *delivered(CLEAN)[1:]])
        self.wait_for_text(CLEAN)

    def test_a_chosen_service_gets_the_transcript_and_its_text_is_pasted(self):
        self.start(api=None, cleanup="service", cleanup_url=self.cleanup.url + "/")
        self.assertEqual(self.dictate(self.samples), delivered(CLEAN))
        self.wait_for_text(CLEAN)
        self.assertEqual([r["body"] for r in self.cleanup.requests], [{"raw": self.transcript, "tone": "email"}])

    @unittest.skipUnless(CLEANUP_SERVICE, "sorrelvane-cleanup not built")
    def test_the_local_service_starts_on_demand_and_ends_with_the_program(self):
        # "service" without an address: the program starts the one on PATH.
        folder = str(pathlib.Path(CLEANUP_SERVICE).parent)
        self.start(api=None, env={"PATH": folder + ":" + os.environ["PATH"]}, cleanup="service")
        self.assertEqual(service_processes(self.app.process.pid), [], "started only when needed")
        # Its default engine is the rules: what the program's own rules give,
        # as the service's normal answer (no model was passed over).
        self.assertEqual(self.dictate(self.samples), delivered(self.rules_text))
        self.wait_for_text(self.rules_text)
        self.assertEqual(reports(self.app), [])
        [service] = service_processes(self.app.process.pid)
        self.app.close()
        self.assertTrue(desk.eventually(lambda: not process_running(service)), service)

    @unittest.skipUnless(CLEANUP_SERVICE, "sorrelvane-cleanup not built")
    def test_a_service_whose_model_stalls_answers_with_its_rules_in_time(self):
        model = desk.StallingServer()
        self.addCleanup(model.close)
        service = desk.CleanupService(CLEANUP_SERVICE, self.home,
                                      "--engine", "openai", "--endpoint", model.url)
        self.addCleanup(service.close)
        self.start(api=None, cleanup="service", cleanup_url=service.url)
        self.assertEqual(self.dictate(self.samples), delivered(self.rules_text, mark=CLEANED_HERE))
        self.wait_for_text(self.rules_text)
        self.assertTrue(model.requests, "the model was asked")
        # The service's deadline answered, not the program's own time-out.
        self.assertEqual(reports(self.app), [])

    def test_a_microphone_without_sound_gives_a_recording_too_short(self):
        self.start(api=self.cleanup.url)
        expected = [state("recording"), ("sv-note", NOTE_TOO_SHORT), state("ready")]
        # The pipe source gives no data while nobody writes to it.
        with self.subTest("a source that gives nothing"):
            self.assertEqual(self.dictate(), expected)
            self.assertNotIn("sorrelvane: no input device", self.app.errors())
        self.mic.unload()
        with self.subTest("no source at all"), desk.null_sink_removed():
            self.assertEqual(self.dictate(), expected)
            self.assertIn("\nsorrelvane: no input device\n", self.app.errors())
        self.assertEqual(self.cleanup.requests, [])
        self.assertEqual(self.target.text(), "")

    def offline_dictation_events(self, events):
        """The events of a dictation that needs the model while it cannot be
        downloaded: the download's size comes first, then the note."""
        [size] = [payload["total"] for name, payload in events if name == "sv-download"]
        self.assertGreater(size, 0)
        expected = [state("recording"), state("transcribing"), state("loading-model"),
                    ("sv-download", {"received": 0, "total": size}), ("sv-note", NOTE_NOT_DOWNLOADED), state("ready")]
        self.assertEqual(events, expected)
        return size

    def test_a_refused_model_download_is_reported_and_tried_again(self):
        proxy = desk.RefusingProxy()
        self.addCleanup(proxy.close)
        self.start(api=self.cleanup.url, with_model=False, env={"https_proxy": proxy.url})
        self.offline_dictation_events(self.dictate(self.samples))
        self.assertEqual(len(proxy.requests), 1)
        self.assertTrue(proxy.requests[0].endswith(":443"), proxy.requests)
        reports = desk.reports(self.app.errors())
        self.assertEqual(len(reports), 1, self.app.errors())
        self.assertIn("404", reports[0])

        self.offline_dictation_events(self.dictate(self.samples))
        self.assertEqual(len(proxy.requests), 2)
        models = self.home / ".local/share/Sorrelvane/models"
        self.assertEqual(sorted(p.name for p in models.iterdir()), [])
        self.assertEqual(self.cleanup.requests, [])
        self.assertEqual(self.target.text(), "")


    def test_an_offline_first_run_keeps_the_words_for_the_tray_to_paste(self):
        # Nothing listens where the model is fetched from.
        self.start(api=None, with_model=False, env={"https_proxy": desk.closed_port_url()})
        size = self.offline_dictation_events(self.dictate(self.samples))
        megabytes = round(size / 1e6)
        starting_note = f"The first dictation downloads the speech model ({megabytes} MB)."
        self.assertIn(("sv-note", starting_note), self.app.events(), "said at start-up")
        self.assertEqual(len(reports(self.app)), 1, self.app.errors())
        self.assertEqual(self.target.text(), "")

        # The model arrives; the tray offers the kept recording, and its
        # words land in the focused field.
        tray = desk.TrayMenu()
        entry = tray.find("Paste last recording")
        self.assertIsNotNone(entry, tray.layout())
        desk.place_model(self.home / ".local/share/Sorrelvane", self.model)
        chosen = desk.now_us()
        tray.click(entry[0])
        self.assertTrue(self.app.wait_for('event sv-state "ready"', after=chosen, timeout=RUN_SECONDS),
                        self.app.errors())
        self.assertEqual(self.app.events(after=chosen), [state("transcribing"), state("cleaning"),
                                                         ("sv-result", self.rules_text), state("ready")])
        self.wait_for_text(self.rules_text)
        self.assertTrue(desk.eventually(lambda: tray.find("Paste last recording") is None), "offered until pasted")
        self.assertEqual(len(reports(self.app)), 1, self.app.errors())


    def test_a_damaged_model_is_set_aside_and_fetched_again_at_once(self):
        models = self.home / ".local/share/Sorrelvane/models"
        models.mkdir(parents=True)
        (models / "ggml-base.en.bin").write_text("<html>rate limited</html>")
        self.start(api=None, with_model=False, env={"https_proxy": desk.closed_port_url()})
        self.assertEqual(self.dictate(self.samples), [state("recording"), state("transcribing"),
                                                      ("sv-note", NOTE_DAMAGED), state("ready")])
        self.assertEqual(sorted(p.name for p in models.iterdir()), ["ggml-base.en.bin.damaged"])
        # The fetch in the background found no network: one line for each failure.
        self.assertTrue(desk.eventually(lambda: len(reports(self.app)) == 2), self.app.errors())
        damaged, fetch = reports(self.app)
        self.assertIn("bad magic", damaged)
        self.assertTrue(fetch.startswith("sorrelvane: model download: "), fetch)
        self.assertIsNotNone(desk.TrayMenu().find("Paste last recording"))
        self.offline_dictation_events(self.dictate(self.samples))


def service_processes(parent):
    """The ids of the cleanup services the process `parent` started."""
    found = []
    for entry in pathlib.Path("/proc").iterdir():
        try:
            fields = (entry / "stat").read_text().rsplit(")", 1)[1].split()
            if entry.name.isdigit() and int(fields[1]) == parent and (entry / "comm").read_text().strip() == \
                    "sorrelvane-clea":
                found.append(int(entry.name))
        except (OSError, IndexError, ValueError):
            pass
    return found


def process_running(pid):
    try:
        return (pathlib.Path("/proc") / str(pid) / "stat").read_text().rsplit(")", 1)[1].split()[0] != "Z"
    except (OSError, IndexError):
        return False


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0], *sys.argv[3:]], verbosity=2)
