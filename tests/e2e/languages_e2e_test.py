#!/usr/bin/python3
"""Dictations in German and French with the real multilingual base model on
the private test desktop.

    languages_e2e_test.py SORRELVANE_BIN [unittest arguments]

The model is base, OpenAI's, converted from Hugging Face's safetensors
(scripts/real_model.py, cached outside the tree) and chosen with "model" in
config.json, with "language" "auto" and a replacement. The default PulseAudio
source plays espeak-ng's German or French voice while the test holds the key;
cleanup is off, so what recognition heard, with the replacement applied, is
pasted into a focused text field. Then `sorrelvane transcribe` shows a fixed
language reaching recognition, and an English-only model ignoring it.
Skipped, with the reason, when the registry cannot be reached.
"""

import json
import os
import pathlib
import shutil
import subprocess
import sys
import tempfile
import unittest

# Nothing written into the source tree.
sys.dont_write_bytecode = True
sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))
import desktop_app as desk  # noqa: E402

SORRELVANE = sys.argv[1] if len(sys.argv) > 1 else None
SPOKEN = {
    "de": "Guten Morgen. Ich habe heute keine Zeit. Wir treffen uns morgen früh im Büro. Bitte ruf mich am Abend an.",
    "fr": "Bonjour à tous. Nous avons une réunion demain matin. Merci de venir à l'heure. À demain.",
}
# espeak-ng's voices are harder to follow than people: base made 6-10 % word
# errors on these in one pass, with the language given or detected.
MAX_WORD_ERROR_RATE = 0.3
# A dictation recognises phrase by phrase while the key is held; on the
# German voice base repeats a sentence within the first phrase (whisper-cli
# does not on the same sound): 42 % word errors, the language still right.
MAX_DICTATION_WORD_ERROR_RATE = 0.5
SPEED = ["-s", "140"]
REPLACEMENTS = [{"from": "guten morgen", "to": "Moin"}]
RUN_SECONDS = 120  # one dictation, release to "ready", on a slow shared machine


def voice(language):
    return ["-v", language, *SPEED]


def write_settings(home, **settings):
    desk.settings_file(home).parent.mkdir(parents=True, exist_ok=True)
    desk.settings_file(home).write_text(json.dumps({"cleanup": "off", **settings}))


def transcribed(home, wav):
    """`sorrelvane transcribe`'s text and the language it told, if any."""
    env = dict(os.environ, HOME=str(home), XDG_DATA_HOME=str(home / ".local/share"),
               XDG_CONFIG_HOME=str(home / ".config"))
    done = subprocess.run([SORRELVANE, "transcribe", str(wav)], env=env, capture_output=True, text=True, check=True)
    told = [json.loads(line.split(" ", 2)[2]) for line in done.stderr.splitlines()
            if line.startswith("sorrelvane: sv-language ")]
    return done.stdout.strip(), told


class Dictations(desk.RealModelDictations):
    @classmethod
    def setUpClass(cls):
        cls.start_with_real_model(SORRELVANE, "base", "ggml-base.bin", lambda home: write_settings(
            home, model="base", language="auto", replacements=REPLACEMENTS))

    def dictate_and_paste(self, samples):
        """The events of one dictation and the text it pasted."""
        before = self.target.text()
        events = self.dictate(samples, RUN_SECONDS)
        self.assertTrue(desk.eventually(lambda: self.target.text() != before), self.app.errors())
        return events, self.target.text()[len(before):]

    def test_the_language_is_detected_its_words_land_and_the_replacement_applies(self):
        for language, expected in (("de", "Moin." + SPOKEN["de"][len("Guten Morgen."):]), ("fr", SPOKEN["fr"])):
            with self.subTest(language):
                events, pasted = self.dictate_and_paste(desk.speech(SPOKEN[language], self.work, voice=voice(language)))
                results = [i for i, event in enumerate(events) if event[0] == "sv-result"]
                self.assertEqual(len(results), 1, events)
                # The pill's badge: the language comes with the result, just before it.
                self.assertEqual(events[results[0] - 1], ("sv-language", language), events)
                self.assertLess(desk.word_error_rate(expected, pasted), MAX_DICTATION_WORD_ERROR_RATE, pasted)
        # The replacement, in the case the rule writes.
        self.assertTrue(self.target.text().strip().startswith("Moin"), self.target.text())


class FixedLanguage(unittest.TestCase):
    """The language chosen reaches recognition; an English-only model keeps to English."""

    def setUp(self):
        self.work = pathlib.Path(tempfile.mkdtemp(prefix="sorrelvane-language-"))
        self.addCleanup(shutil.rmtree, self.work, True)
        self.home = self.work / "home"

    def spoken_wav(self, language, text):
        wav = self.work / f"{language}.wav"
        desk.write_wav(desk.speech(text, self.work, voice=voice(language)), wav)
        return wav

    def test_a_chosen_language_is_the_one_recognised(self):
        model, why = desk.real_model("base")
        if not model:
            self.skipTest(f"real model unavailable: {why}")
        desk.place_model(self.home / ".local/share/Sorrelvane", model, "ggml-base.bin")
        wav = self.spoken_wav("de", SPOKEN["de"])
        write_settings(self.home, model="base", language="de")
        text, told = transcribed(self.home, wav)
        self.assertEqual(told, ["de"])
        self.assertLess(desk.word_error_rate(SPOKEN["de"], text), MAX_WORD_ERROR_RATE, text)
        # Told to hear English, the model writes the German in English
        # ("Good morning. I have no time today.").
        write_settings(self.home, model="base", language="en")
        text, told = transcribed(self.home, wav)
        self.assertEqual(told, ["en"])
        self.assertGreater(desk.word_error_rate(SPOKEN["de"], text), 0.5, text)
        self.assertIn("morning", desk.words(text), text)

    def test_an_english_only_model_ignores_the_language(self):
        model, why = desk.real_model("tiny.en")
        if not model:
            self.skipTest(f"real model unavailable: {why}")
        desk.place_model(self.home / ".local/share/Sorrelvane", model, "ggml-tiny.en.bin")
        english = "Please send the quarterly report to the finance team by Friday."
        write_settings(self.home, model="tiny.en", language="de")
        text, told = transcribed(self.home, self.spoken_wav("en-us", english))
        self.assertEqual(told, [])
        self.assertLess(desk.word_error_rate(english, text), MAX_WORD_ERROR_RATE, text)


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0], *sys.argv[2:]], verbosity=2)
