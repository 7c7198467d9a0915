#!/usr/bin/python3
"""Word error rate and recognition time of whisper.cpp settings on real speech.

    wer_bench.py WHISPER_CLI MODEL [SORRELVANE_BIN] [--settings a,b,...|none] [--threads N] [--phrases]
    wer_bench.py WHISPER_CLI MODEL SORRELVANE_BIN --vocabulary|--languages

Run through bench/wer_bench.sh. The recordings are made here, from a fixed
sentence set spoken by several text-to-speech voices (espeak-ng, and flite
when it is installed), with a little silence around each as a dictation has.
Every setting runs whisper.cpp's whisper-cli once per recording with the
flags that stand for it; "sorrelvane" runs `sorrelvane transcribe`, the
settings the product ships. For each: the word error rate over the whole set
(substitutions, deletions and insertions over the reference words, after
lower-casing and dropping punctuation) and the median wall time per
recording, model load included; for `sorrelvane transcribe` also its median
peak memory. --threads N runs every setting with N threads: the text does
not depend on it, and on a busy machine two threads can take many times as
long as one. --phrases speaks the sentences three at a time instead, as
dictations of 10-25 s with pauses between sentences, and adds
`sorrelvane transcribe --phrases`, which recognises them phrase by phrase as
a dictation does while the key is held, beside the one-pass row.
--vocabulary compares `sorrelvane transcribe` without a "vocabulary" and
with one (names and jargon) on sentences full of its words and on the
ordinary sentences, where it must not hurt: the word error rate, and the
share of the listed words written exactly as listed. --languages runs
`sorrelvane transcribe` on German and French sentences (espeak-ng's voices
for them, at 140 words a minute) with "language" "auto" and with the
language given: the word error rate, the median time and how often the
language told was the one spoken. MODEL must be a multilingual one.
"""

import argparse
import json
import math
import shutil
import statistics
import subprocess
import sys
import tempfile
import time
from pathlib import Path

# Nothing written into the source tree.
sys.dont_write_bytecode = True
sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "tests/e2e"))
from desktop_app import word_errors, words  # noqa: E402

SENTENCES = [
    "Hello world, this is a test.",
    "Can you call me back when you get this message?",
    "The meeting has been moved to Thursday afternoon.",
    "Please send the quarterly report to the finance team by Friday.",
    "I think we should order more coffee for the office kitchen.",
    "Remind me to water the plants before I leave for the airport tomorrow morning.",
    "Thanks for the feedback on the draft, I will update the slides and share them with the whole group tonight.",
    "Please send the quarterly report to the finance team by Friday afternoon, and copy me on the reply, "
    "because I want to check the numbers before the board meeting next week.",
]
# Names and jargon a speaker would list, and sentences full of them.
VOCABULARY = ["Sorrelvane", "WebKitGTK", "libpulse", "Siobhan", "Kubernetes", "Grafana", "Prometheus", "Nginx",
              "Niamh", "Aoife", "PostgreSQL", "Hetzner", "CTranslate2", "Tadhg", "systemd", "Wayland", "Zigbee",
              "Saoirse", "Kafka", "Terraform"]
VOCABULARY_SENTENCES = [
    "Sorrelvane pastes the text through WebKitGTK and libpulse.",
    "Ask Siobhan to review the Kubernetes manifests before Friday.",
    "The Grafana dashboard shows the Prometheus alerts for Nginx.",
    "Niamh and Aoife moved the PostgreSQL replica to Hetzner.",
    "We compared CTranslate2 with the old model last week.",
    "Tadhg fixed the systemd unit for the Wayland session.",
    "Saoirse wired the Zigbee sensors to the Kafka topic.",
    "The Terraform plan for Kubernetes is ready for Siobhan.",
]
ESPEAK_VOICES = ["en-us", "en-gb+f3"]
FOREIGN_SENTENCES = {
    "de": ["Guten Morgen, ich habe heute keine Zeit.",
           "Wir treffen uns morgen früh im Büro.",
           "Bitte ruf mich am Abend an.",
           "Kannst du mir den Bericht bis Freitag schicken?"],
    "fr": ["Bonjour à tous, nous avons une réunion demain matin.",
           "Merci de venir à l'heure.",
           "Je voudrais réserver une table pour ce soir.",
           "Pouvez-vous m'envoyer le rapport avant vendredi?"],
}
FOREIGN_VOICES = ["", "+m3"]  # espeak-ng's voice for the language, and a variant
FLITE_VOICES = ["slt", "rms"]
PAD_SECONDS = 0.3
FRAMES_PER_SECOND = 50  # encoder frames: one per 20 ms of audio
FULL_WINDOW = 1500


def fitted_window(seconds, margin):
    return min(FULL_WINDOW, math.ceil(seconds * FRAMES_PER_SECOND) + margin)


# name: flags for whisper-cli given the recording's length in seconds.
SETTINGS = {
    "today: 2 threads, no flash attention, full window": lambda s: ["-t", "2", "-nfa"],
    "flash attention": lambda s: ["-t", "2", "-fa"],
    "flash, window + 0": lambda s: ["-t", "2", "-fa", "-ac", str(fitted_window(s, 0))],
    "flash, window + 64": lambda s: ["-t", "2", "-fa", "-ac", str(fitted_window(s, 64))],
    "flash, window + 128": lambda s: ["-t", "2", "-fa", "-ac", str(fitted_window(s, 128))],
    "flash, window + 256": lambda s: ["-t", "2", "-fa", "-ac", str(fitted_window(s, 256))],
    "flash, window + 128, 1 thread": lambda s: ["-t", "1", "-fa", "-ac", str(fitted_window(s, 128))],
}


def paragraphs():
    """The sentences three at a time."""
    return [" ".join(SENTENCES[i:i + 3]) for i in range(0, len(SENTENCES), 3)]


def make_recordings(work, texts):
    """[(wav, seconds, reference)] for every voice and text."""
    speakers = [("espeak-ng", v) for v in ESPEAK_VOICES]
    if shutil.which("flite"):
        speakers += [("flite", v) for v in FLITE_VOICES]
    recordings = []
    for engine, voice in speakers:
        for n, sentence in enumerate(texts):
            raw, wav = work / f"raw-{voice}-{n}.wav", work / f"{engine}-{voice}-{n}.wav"
            if engine == "espeak-ng":
                subprocess.run(["espeak-ng", "-v", voice, "-w", str(raw), sentence], check=True)
            else:
                subprocess.run(["flite", "-voice", voice, "-t", sentence, "-o", str(raw)], check=True)
            subprocess.run(["sox", str(raw), "-r", "16000", "-c", "1", "-b", "16", str(wav),
                            "pad", str(PAD_SECONDS), str(PAD_SECONDS)], check=True)
            seconds = float(subprocess.run(["soxi", "-D", str(wav)], check=True, capture_output=True,
                                           text=True).stdout)
            recordings.append((wav, seconds, sentence))
    return recordings


def whisper_cli_text(cli, model, wav, flags):
    done = subprocess.run([cli, "-m", str(model), "-f", str(wav), "-l", "en", "-bo", "1", "-bs", "1", "-nt", "-np"]
                          + flags, check=True, capture_output=True, text=True)
    return done.stdout


class Sorrelvane:
    """`sorrelvane transcribe` with the model as its base.en, noting each
    run's peak memory."""

    def __init__(self, binary, model, work):
        self.binary = binary
        self.home = work / "home"
        self.config = self.home / ".config/sorrelvane/config.json"
        self.peaks = []
        models = self.home / ".local/share/Sorrelvane/models"
        models.mkdir(parents=True)
        (models / "ggml-base.en.bin").symlink_to(Path(model).resolve())
        self.time_file = work / "time"

    def text(self, wav, *options):
        env = {"HOME": str(self.home), "PATH": "/usr/bin:/bin"}
        out = subprocess.run(["/usr/bin/time", "-f", "%M", "-o", str(self.time_file), self.binary, "transcribe",
                              str(wav), *options], check=True, capture_output=True, text=True, env=env).stdout
        self.peaks.append(int(self.time_file.read_text().split()[-1]))
        return out

    def text_and_language(self, wav):
        """The text and the language told on standard error ("" for none)."""
        env = {"HOME": str(self.home), "PATH": "/usr/bin:/bin"}
        done = subprocess.run([self.binary, "transcribe", str(wav)], check=True, capture_output=True, text=True, env=env)
        told = [json.loads(line.split(" ", 2)[2]) for line in done.stderr.splitlines()
                if line.startswith("sorrelvane: sv-language ")]
        return done.stdout, (told or [""])[-1]

    def choose(self, **settings):
        """The settings file the next runs read; cleanup off, English."""
        self.config.parent.mkdir(parents=True, exist_ok=True)
        self.config.write_text(json.dumps({"cleanup": "off", "language": "en", **settings}))

    def take_peak_mib(self):
        peak = statistics.median(self.peaks) / 1024
        self.peaks = []
        return peak


def run_setting(name, recordings, transcribe, peak_mib=None):
    """Prints the setting's line; the texts it gave, in the recordings' order."""
    errors = reference_words = 0
    walls, texts = [], []
    for wav, seconds, reference in recordings:
        started = time.monotonic()
        text = transcribe(wav, seconds)
        walls.append(time.monotonic() - started)
        texts.append(text)
        ref = words(reference)
        errors += word_errors(ref, words(text))
        reference_words += len(ref)
    memory = f" {peak_mib():7.0f} MiB" if peak_mib else ""
    print(f"{name:<52} {100 * errors / reference_words:6.1f} % {statistics.median(walls):8.2f} s "
          f"{sum(walls):8.1f} s{memory}", flush=True)
    return texts


def listed_words_right(recordings, texts):
    """Of the listed words the references hold, the share written exactly so."""
    wanted = found = 0
    for (_, _, reference), text in zip(recordings, texts):
        for term in VOCABULARY:
            count = reference.count(term)
            wanted += count
            found += min(count, text.count(term))
    return found / wanted if wanted else None


def foreign_recordings(work, language):
    """[(wav, reference)] of the language's sentences in its voices."""
    recordings = []
    for variant in FOREIGN_VOICES:
        for n, sentence in enumerate(FOREIGN_SENTENCES[language]):
            raw, wav = work / f"raw-{language}{variant}-{n}.wav", work / f"{language}{variant}-{n}.wav"
            subprocess.run(["espeak-ng", "-v", language + variant, "-s", "140", "-w", str(raw), sentence], check=True)
            subprocess.run(["sox", str(raw), "-r", "16000", "-c", "1", "-b", "16", str(wav),
                            "pad", str(PAD_SECONDS), str(PAD_SECONDS)], check=True)
            recordings.append((wav, sentence))
    return recordings


def run_languages(args, work):
    ours = Sorrelvane(args.sorrelvane, args.model, work)
    print(f"model: {Path(args.model).name}; {len(FOREIGN_VOICES)} voices a language")
    print(f"{'spoken, language setting':<40} {'WER':>8} {'median':>10} {'language told right':>20}")
    for language in FOREIGN_SENTENCES:
        recordings = foreign_recordings(work, language)
        for setting in ("auto", language):
            ours.choose(language=setting)
            errors = reference_words = right = 0
            walls = []
            for wav, reference in recordings:
                started = time.monotonic()
                text, told = ours.text_and_language(wav)
                walls.append(time.monotonic() - started)
                errors += word_errors(words(reference), words(text))
                reference_words += len(words(reference))
                right += told == language
            print(f"{language + ', ' + setting:<40} {100 * errors / reference_words:6.1f} % "
                  f"{statistics.median(walls):8.2f} s {right:>12} of {len(recordings)}", flush=True)


def run_vocabulary(args, work):
    ours = Sorrelvane(args.sorrelvane, args.model, work)
    print(f"model: {Path(args.model).name}; vocabulary of {len(VOCABULARY)} words")
    print(f"{'sentences, prompt':<52} {'WER':>8} {'median':>10} {'total':>10}")
    for label, texts in (("full of the listed words", VOCABULARY_SENTENCES), ("ordinary", SENTENCES)):
        folder = work / label.split()[0]
        folder.mkdir()
        recordings = make_recordings(folder, texts)
        for prompt, vocabulary in (("without", []), ("with the vocabulary", VOCABULARY)):
            ours.choose(vocabulary=vocabulary)
            heard = run_setting(f"{label}, {prompt}", recordings, lambda wav, s: ours.text(wav))
            right = listed_words_right(recordings, heard)
            if right is not None:
                print(f"  listed words written as listed: {100 * right:.0f} %", flush=True)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("whisper_cli")
    parser.add_argument("model")
    parser.add_argument("sorrelvane", nargs="?")
    parser.add_argument("--settings", help="comma-separated setting numbers (1-based) or none, default all")
    parser.add_argument("--threads", help="threads for every setting")
    parser.add_argument("--phrases", action="store_true", help="three sentences a recording; phrase by phrase too")
    parser.add_argument("--vocabulary", action="store_true", help="sorrelvane transcribe without and with a vocabulary")
    parser.add_argument("--languages", action="store_true", help="German and French, detected and given")
    args = parser.parse_args()
    if args.vocabulary or args.languages:
        with tempfile.TemporaryDirectory(prefix="sorrelvane-wer-") as work:
            (run_vocabulary if args.vocabulary else run_languages)(args, Path(work))
        return
    chosen = list(SETTINGS)
    if args.settings == "none":
        chosen = []
    elif args.settings:
        chosen = [chosen[int(i) - 1] for i in args.settings.split(",")]
    with tempfile.TemporaryDirectory(prefix="sorrelvane-wer-") as work:
        work = Path(work)
        texts = paragraphs() if args.phrases else SENTENCES
        recordings = make_recordings(work, texts)
        lengths = [s for _, s, _ in recordings]
        print(f"model: {Path(args.model).name}; {len(recordings)} recordings of {min(lengths):.1f}-"
              f"{max(lengths):.1f} s; voices: {len(recordings) // len(texts)}")
        print(f"{'setting':<52} {'WER':>8} {'median':>10} {'total':>10} {'peak mem':>11}")
        for name in chosen:
            def flags(seconds, name=name):
                chosen_flags = SETTINGS[name](seconds)
                if args.threads:
                    chosen_flags[chosen_flags.index("-t") + 1] = args.threads
                return chosen_flags
            run_setting(name, recordings, lambda wav, s: whisper_cli_text(args.whisper_cli, args.model, wav, flags(s)))
        if args.sorrelvane:
            ours = Sorrelvane(args.sorrelvane, args.model, work)
            run_setting("sorrelvane transcribe (as shipped)", recordings, lambda wav, s: ours.text(wav),
                        ours.take_peak_mib)
            if args.phrases:
                run_setting("sorrelvane transcribe --phrases", recordings, lambda wav, s: ours.text(wav, "--phrases"),
                            ours.take_peak_mib)


if __name__ == "__main__":
    sys.exit(main())
