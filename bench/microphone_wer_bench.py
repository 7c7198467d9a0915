#!/usr/bin/python3
"""Word error rate of `sorrelvane transcribe` on sound made the way a 48 kHz
microphone delivers it, through the old linear resampling beside libsoxr.

    microphone_wer_bench.py MODEL SORRELVANE_BIN [--noise-db D,D,...]

Run through bench/microphone_wer_bench.sh. The benchmark's sentences
(bench/wer_bench.py) are spoken by espeak-ng at its own rate (22.05 kHz, so
fricatives reach 11 kHz), upsampled to 48 kHz by sox's very-high-quality
resampler, padded with silence, and mixed with hiss band-limited to 8-20 kHz
at each level given (dB below full scale, RMS; "none" for no hiss). Each
recording is then recognised twice:
  linear: decimated to 16 kHz as the linear interpolation did at 48 kHz
          (exactly every third sample), and given to `transcribe` at 16 kHz,
          which passes it through unchanged;
  soxr:   given to `transcribe` at 48 kHz, which resamples it with libsoxr.
"""

import argparse
import array
import subprocess
import sys
import tempfile
from pathlib import Path

sys.dont_write_bytecode = True
sys.path.insert(0, str(Path(__file__).resolve().parent))
from wer_bench import ESPEAK_VOICES, PAD_SECONDS, SENTENCES, Sorrelvane  # noqa: E402
from wer_bench import word_errors, words  # noqa: E402

RATE = 48000


def spoken_48k(work, voice, n, sentence):
    raw, wav = work / f"raw-{voice}-{n}.wav", work / f"speech-{voice}-{n}.wav"
    subprocess.run(["espeak-ng", "-v", voice, "-w", str(raw), sentence], check=True)
    subprocess.run(["sox", str(raw), "-r", str(RATE), "-c", "1", "-e", "floating-point", "-b", "32", str(wav),
                    "rate", "-v", str(RATE), "pad", str(PAD_SECONDS), str(PAD_SECONDS)], check=True)
    return wav


def with_hiss(work, speech, noise_db):
    """The speech with hiss above 8 kHz at noise_db dBFS RMS mixed in."""
    if noise_db is None:
        return speech
    seconds = subprocess.run(["soxi", "-D", str(speech)], check=True, capture_output=True, text=True).stdout.strip()
    hiss = work / f"hiss-{noise_db}.wav"
    subprocess.run(["sox", "-n", "-r", str(RATE), "-c", "1", "-e", "floating-point", "-b", "32", str(hiss),
                    "synth", seconds, "whitenoise", "vol", "0.5", "sinc", "8000-20000"], check=True)
    # Mixed in at the gain that brings its measured RMS to the level asked for.
    rms = float(subprocess.run(["sox", str(hiss), "-n", "stat"], check=True, capture_output=True,
                               text=True).stderr.split("RMS     amplitude:")[1].split()[0])
    gain = 10 ** (-noise_db / 20) / rms
    mixed = work / f"{speech.stem}-hiss{noise_db}.wav"
    subprocess.run(["sox", "-m", str(speech), "-v", str(gain), str(hiss), "-e", "floating-point", "-b", "32",
                    str(mixed)], check=True)
    return mixed


def linear_16k(work, wav):
    """Every third sample, as the linear interpolation gave at 48 kHz."""
    raw = subprocess.run(["sox", str(wav), "-t", "raw", "-e", "floating-point", "-b", "32", "-"], check=True,
                         capture_output=True).stdout
    samples = array.array("f")
    samples.frombytes(raw)
    decimated = array.array("f", samples[::3])
    out = work / f"{wav.stem}-linear16k.wav"
    subprocess.run(["sox", "-t", "raw", "-r", "16000", "-c", "1", "-e", "floating-point", "-b", "32", "-", str(out)],
                   input=decimated.tobytes(), check=True)
    return out


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("model")
    parser.add_argument("sorrelvane")
    parser.add_argument("--noise-db", default="none,40,30,20")
    args = parser.parse_args()
    levels = [None if level == "none" else float(level) for level in args.noise_db.split(",")]
    with tempfile.TemporaryDirectory(prefix="sorrelvane-micwer-") as folder:
        work = Path(folder)
        ours = Sorrelvane(args.sorrelvane, args.model, work)
        speech = [(spoken_48k(work, voice, n, s), s) for voice in ESPEAK_VOICES for n, s in enumerate(SENTENCES)]
        print(f"{'hiss 8-20 kHz (dBFS RMS)':<26} {'linear WER':>10} {'soxr WER':>9}   ({len(speech)} recordings)")
        for level in levels:
            errors = {"linear": 0, "soxr": 0}
            total = 0
            for wav, sentence in speech:
                mixed = with_hiss(work, wav, level)
                reference = words(sentence)
                total += len(reference)
                errors["linear"] += word_errors(reference, words(ours.text(linear_16k(work, mixed))))
                errors["soxr"] += word_errors(reference, words(ours.text(mixed)))
            name = "none" if level is None else f"-{level:g}"
            print(f"{name:<26} {100 * errors['linear'] / total:9.1f} % {100 * errors['soxr'] / total:8.1f} %",
                  flush=True)


if __name__ == "__main__":
    sys.exit(main())
