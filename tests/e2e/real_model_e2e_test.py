#!/usr/bin/python3
"""Dictations with real Whisper weights on the private test desktop.

    real_model_e2e_test.py SORRELVANE_BIN [unittest arguments]

The model is tiny.en, OpenAI's, converted from Hugging Face's safetensors
(scripts/real_model.py, cached outside the tree) and chosen with "model" in
config.json. The default PulseAudio source plays espeak-ng speech (one
sentence, or two with a pause between them), silence, room noise or a cough
while the test holds Alt+Space; cleanup is off, so the transcript itself is
pasted into a focused text field.
Skipped, with the reason, when the registry cannot be reached.
"""

import pathlib
import random
import struct
import sys
import time
import unittest

# Nothing written into the source tree.
sys.dont_write_bytecode = True
sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))
import desktop_app as desk  # noqa: E402

SORRELVANE = sys.argv[1] if len(sys.argv) > 1 else None
SPOKEN = "Please send the quarterly report to the finance team by Friday afternoon."
SECOND = "After that, book a room for the design review on Tuesday."
MAX_WORD_ERROR_RATE = 0.3
NOTHING_HEARD = [("sv-state", "recording"), ("sv-note", "Didn't catch anything."), ("sv-state", "ready")]


def float_samples(values):
    return struct.pack(f"<{len(values)}f", *values)


def silence(seconds):
    return float_samples([0.0] * int(seconds * desk.SAMPLE_RATE))


def room_noise(seconds):
    rng = random.Random(3)
    return float_samples([rng.gauss(0.0, 0.01) for _ in range(int(seconds * desk.SAMPLE_RATE))])


def cough(seconds):
    """A burst of noise that dies away within 300 ms, in faint room noise."""
    rng = random.Random(5)
    values = [rng.gauss(0.0, 0.002) for _ in range(int(seconds * desk.SAMPLE_RATE))]
    start = len(values) // 3
    for i in range(int(0.3 * desk.SAMPLE_RATE)):
        values[start + i] += rng.gauss(0.0, 0.3) * 2.718 ** (-i / desk.SAMPLE_RATE / 0.08)
    return float_samples(values)


class RealModel(desk.RealModelDictations):
    @classmethod
    def setUpClass(cls):
        cls.start_with_real_model(SORRELVANE, "tiny.en", "ggml-tiny.en.bin",
                                  lambda home: desk.save_tone(home, "email", model="tiny.en", cleanup="off"))

    def test_1_the_model_is_loaded_before_the_first_dictation(self):
        started = self.app.wait_for("started")
        loaded = self.app.wait_for("model loaded", timeout=60)
        self.assertTrue(loaded, self.app.errors())
        self.assertGreaterEqual(loaded, started)

    def test_2_spoken_words_land_in_the_field(self):
        before = self.target.text()
        events = self.dictate(desk.speech(SPOKEN, self.work))
        self.assertEqual([e for e in events if e[0] == "sv-state"],
                         [("sv-state", s) for s in ("recording", "transcribing", "ready")])
        self.assertTrue(desk.eventually(lambda: self.target.text() != before), self.app.errors())
        pasted = self.target.text()[len(before):]
        self.assertLess(desk.word_error_rate(SPOKEN, pasted), MAX_WORD_ERROR_RATE, pasted)
        self.assertEqual([what for what, _ in self.app.trace()].count("model loaded"), 1)

    def test_3_a_phrase_ended_by_a_pause_is_recognised_while_the_key_is_held(self):
        before, since = self.target.text(), desk.now_us()
        self.dictate(desk.speech(SPOKEN, self.work) + silence(0.8) + desk.speech(SECOND, self.work))
        trace = [what for what, us in self.app.trace() if us >= since]
        self.assertIn("dictation phrase recognised", trace[:trace.index("dictation transcribed")])
        self.assertTrue(desk.eventually(lambda: self.target.text() != before), self.app.errors())
        pasted = self.target.text()[len(before):]
        self.assertLess(desk.word_error_rate(SPOKEN + " " + SECOND, pasted), MAX_WORD_ERROR_RATE, pasted)

    def test_4_silence_noise_and_a_cough_paste_nothing(self):
        before, since = self.target.text(), desk.now_us()
        for name, samples in (("silence", silence(2)), ("room noise", room_noise(2)), ("cough", cough(2))):
            with self.subTest(name):
                self.assertEqual(self.dictate(samples), NOTHING_HEARD)
        time.sleep(0.5)
        self.assertEqual(self.target.text(), before)
        self.assertNotIn("dictation transcribed", [what for what, us in self.app.trace() if us >= since])


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0], *sys.argv[2:]], verbosity=2)
