#!/usr/bin/python3
"""Makes the cleanup corpus: dictation scripts spoken by text-to-speech voices
and recognised by the real program, as a user's dictation would reach the
cleanup.

    make_corpus.py SORRELVANE_BIN [--model tiny.en] [--out bench/cleanup/transcripts.tsv]

Each script is spoken by two voices (one of espeak-ng's, one of flite's, in
turn: ids ending in "a" and "b"), padded with
a little silence, and recognised by `sorrelvane transcribe FILE --phrases`
(phrase by phrase, as a held key does) with real Whisper weights
(scripts/real_model.py). The table written has one row a script:

    id  tone  voice  script  recognised  keep  gone

keep: the numbers and names the cleanup must never lose, as the recognition
wrote them ("4/four" in a script matches either; a fact the recognition
lost is marked with a leading "?" and not required); gone: fillers, spoken punctuation, correction markers and
retracted words that must not be left in the rules' text (only those the
recognition heard). Items are separated by "|"; line breaks in texts are
written as \\n. Takes a few minutes.
"""

import argparse
import csv
import json
import os
import re
import subprocess
import sys
import tempfile
from pathlib import Path

ROOT = Path(__file__).resolve().parents[2]
VOICES = [("espeak-ng", "en-us"), ("flite", "slt"), ("espeak-ng", "en-gb+f3"), ("flite", "rms")]
PAD_SECONDS = 0.4

# (id, tone, script, facts that must survive, markers that must be gone)
SCRIPTS = [
    ("auto-01", "auto", "So, um, I think we should, uh, meet on Tuesday at 3, no wait, 4 pm.",
     ["Tuesday", "4"], ["um", "uh", "no wait", "3"]),
    ("auto-02", "auto", "Do you know what time it is?", [], []),
    ("auto-03", "auto", "The the report is on my desk and I I will send it to Maria tomorrow.",
     ["Maria"], ["the the", "I I"]),
    ("auto-04", "auto", "The trial period ends on March 15th, so let me know if you want to keep the subscription.",
     ["March", "15"], []),
    ("auto-05", "auto", "Hmm, I think that that is the best option we have. I like it.", [], ["hmm"]),
    ("auto-06", "auto", "Please book a table for 6 people at 7:30. Scratch that, at 8 o'clock.",
     ["6", "8"], ["scratch that", "7:30"]),
    ("auto-07", "auto", "There is no wait time at the clinic on Fridays, which is great.", ["Fridays"], []),
    ("auto-08", "auto", "Buy milk comma eggs comma and bread period then call David new line ask him about the car period",
     ["David"], ["comma", "period", "new line"]),
    ("auto-09", "auto", "The invoice total is 1250 dollars and it is due on June 3rd, I mean June 4th.",
     ["1250", "June", "4"], ["I mean", "3rd"]),
    ("auto-10", "auto", "Er, can you send me the slides from Monday's meeting question mark",
     ["Monday"], ["er", "question mark"]),
    ("email-01", "email", "Hi Sam, um, just wanted to let you know that the contract is ready for review. "
     "Could you, uh, take a look before Friday? Thanks, Jordan.", ["Sam", "Friday", "Jordan"], ["um", "uh"]),
    ("email-02", "email", "Dear Doctor Patel, thank you for seeing me on Wednesday. I have attached the lab results "
     "from March 2nd. Best regards, Elena Garcia.", ["Patel", "Wednesday", "March", "2", "Elena", "Garcia"], []),
    ("email-03", "email", "Hey team, the launch is moving to the 14th, no wait, the 21st of May. "
     "Please update your calendars. Cheers, Alex.", ["May", "21", "Alex"], ["no wait", "14th"]),
    ("email-04", "email", "Hello Priya, thanks for the quick reply. The budget is 45000 dollars for the first quarter. "
     "Let me know if you have questions. Best, Tom.", ["Priya", "45000", "Tom"], []),
    ("email-05", "email", "Hi Chris comma I will be about 10 minutes late to the call period sorry about that period "
     "thanks comma Ben", ["Chris", "10", "Ben"], ["comma", "period"]),
    ("email-06", "email", "Good morning Laura, uh, I wanted to follow up on the invoice we sent on the 8th. "
     "New paragraph. The total was 320 dollars. Kind regards, Mark.",
     ["Laura", "8", "320", "Mark"], ["uh", "new paragraph"]),
    ("message-01", "message", "Hey, um, are you free for lunch tomorrow?", [], ["um"]),
    ("message-02", "message", "Running about 15 minutes late, see you soon.", ["15"], []),
    ("message-03", "message", "Can you grab some milk on the way home? Uh, the oat milk, not the regular one.",
     [], ["uh"]),
    ("message-04", "message", "Yeah, I'll be there at 6, no wait, 7.", ["7"], ["no wait", "6"]),
    ("message-05", "message", "Happy birthday Emma! Hope you have a great day.", ["Emma"], []),
    ("message-06", "message", "Let me know when you land.", [], []),
    ("formal-01", "formal", "I don't think we can finish the project by Friday, it's gonna take at least 2 more weeks.",
     ["Friday", "2"], ["don't", "it's", "gonna"]),
    ("formal-02", "formal", "Yeah, we wanna make sure the client's data is safe, so let's review the access logs.",
     [], ["yeah", "wanna", "let's"]),
    ("formal-03", "formal", "I'd like to thank you for your help. The company and its partners won't forget it.",
     [], ["I'd", "won't"]),
    ("formal-04", "formal", "Um, we're kinda behind schedule, but we'll catch up by the end of March.",
     ["March"], ["um", "we're", "kinda", "we'll"]),
    ("formal-05", "formal", "The report isn't finished yet. I've asked Sarah to review it, and she's going to send it "
     "on Monday.", ["Sarah", "Monday"], ["isn't", "I've", "she's"]),
    ("formal-06", "formal", "It's been a long quarter and we didn't hit our target of 5 million dollars.",
     ["5"], ["it's", "didn't"]),
    ("notes-01", "notes", "Notes for the meeting. Um, the budget is approved. And then, we need two more designers. "
     "Also, the launch moves to May 5th.", ["May", "5"], ["um"]),
    ("notes-02", "notes", "Shopping list: eggs, milk, bread, and 2 pounds of apples.", ["2"], []),
    ("notes-03", "notes", "Things to do today. Call the bank about the loan. Next, email Rachel the slides. "
     "Also, pick up the dry cleaning before 6.", ["Rachel", "6"], []),
    ("notes-04", "notes", "Agenda for Monday. First, quarterly numbers. Second, hiring plan. Third, the office move "
     "in July.", ["Monday", "July"], []),
    ("notes-05", "notes", "Ideas for the blog, uh, a post about remote work, a guide to our API, and an interview "
     "with Kevin.", ["API", "Kevin"], ["uh"]),
    ("notes-06", "notes", "The server was down for 3 hours on Sunday. We lost about 200 orders. "
     "Next time we need an alert.", ["3", "Sunday", "200"], []),
    ("code-01", "code", "This function reads the config from auth underscore service dot py and returns the token.",
     [], ["underscore", "dot"]),
    ("code-02", "code", "Um, camel case user id is null when the session expires.", [], ["um", "camel case"]),
    ("code-03", "code", "To do, move snake case max retry count into settings dot json.",
     [], ["snake case", "dot"]),
    ("code-04", "code", "We retry 3 times because the API sometimes returns 503.", ["3", "API", "503"], []),
    ("code-05", "code", "Uh, this is a workaround for the bug in parse underscore header dot cpp, remove it after "
     "version 2.4.", ["2.4"], ["uh", "underscore", "dot"]),
    ("code-06", "code", "Pascal case request handler owns the socket, so don't close it here.",
     [], ["pascal case"]),
]


def speak(engine, voice, text, wav, work):
    raw = work / "raw.wav"
    if engine == "espeak-ng":
        subprocess.run(["espeak-ng", "-v", voice, "-w", str(raw), text], check=True)
    else:
        subprocess.run(["flite", "-voice", voice, "-t", text, "-o", str(raw)], check=True)
    subprocess.run(["sox", str(raw), "-r", "16000", "-c", "1", "-b", "16", str(wav),
                    "pad", str(PAD_SECONDS), str(PAD_SECONDS)], check=True)


def program_home(work, model_name):
    """A home whose data folder holds the real model, chosen in its settings."""
    model = subprocess.run(["/usr/bin/python3", str(ROOT / "scripts/real_model.py"), model_name],
                           check=True, capture_output=True, text=True).stdout.strip()
    data = work / "home/.local/share/Sorrelvane"
    (data / "models").mkdir(parents=True)
    (data / "models" / f"ggml-{model_name}.bin").symlink_to(Path(model).resolve())
    settings = work / "home/.config/sorrelvane/config.json"
    settings.parent.mkdir(parents=True)
    settings.write_text(json.dumps({"tone": "auto", "model": model_name}))
    return work / "home"


def recognise(binary, home, wav):
    env = dict(os.environ, HOME=str(home), XDG_DATA_HOME=str(home / ".local/share"),
               XDG_CONFIG_HOME=str(home / ".config"))
    return subprocess.run([binary, "transcribe", str(wav), "--phrases"], env=env, check=True,
                          capture_output=True, text=True).stdout.rstrip("\n")


NUMBER_WORDS = ["zero", "one", "two", "three", "four", "five", "six", "seven", "eight", "nine", "ten", "eleven",
                "twelve", "thirteen", "fourteen", "fifteen", "sixteen", "seventeen", "eighteen", "nineteen", "twenty"]


def heard(item, text):
    """The form in which a fact or marker occurs in the text as whole words
    ("4/four" for either; a number also inside a word: "$1,250" for "1250",
    "15th" for "15"), or None."""
    for form in item.split("/"):
        if form.isdigit():
            for word in text.split():
                bare = word.strip(",.?!:;\"()-")
                if re.search(r"(?<![\d.])" + form + r"(st|nd|rd|th)?$", re.sub(r"(?<=\d),(?=\d{3})", "", bare)):
                    return bare
            if int(form) < len(NUMBER_WORDS):
                form = NUMBER_WORDS[int(form)]
        found = re.search(r"(?<![\w'])" + re.escape(form) + r"(?![\w'])", text, re.IGNORECASE)
        if found:
            return found.group(0)
    return None


def escaped(text):
    return text.replace("\\", "\\\\").replace("\n", "\\n").replace("\t", " ")


def unescaped(text):
    return re.sub(r"\\(.)", lambda m: "\n" if m.group(1) == "n" else m.group(1), text)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("sorrelvane")
    parser.add_argument("--model", default="tiny.en")
    parser.add_argument("--out", default=str(ROOT / "bench/cleanup/transcripts.tsv"))
    parser.add_argument("--relabel", action="store_true",
                        help="keep the recognised texts of --out, only find the facts and markers again")
    args = parser.parse_args()
    if args.relabel:
        return write_table(args.out, relabelled(args.out))
    with tempfile.TemporaryDirectory(prefix="sorrelvane-corpus-") as work:
        work = Path(work)
        home = program_home(work, args.model)
        rows = []
        for n, (ident, tone, script, keep, gone) in enumerate(SCRIPTS):
            for suffix, (engine, voice) in (("a", VOICES[n % len(VOICES)]), ("b", VOICES[(n + 1) % len(VOICES)])):
                wav = work / f"{ident}{suffix}.wav"
                speak(engine, voice, script, wav, work)
                text = recognise(args.sorrelvane, home, wav)
                print(f"{ident}{suffix:<4} {text}", file=sys.stderr, flush=True)
                rows.append(labelled(f"{ident}{suffix}", tone, f"{engine}:{voice}", script, text, keep, gone))
    write_table(args.out, rows)


def labelled(ident, tone, voice, script, text, keep, gone):
    kept = [heard(k, text) or "?" + k for k in keep]
    return [ident, tone, voice, escaped(script), escaped(text), "|".join(kept),
            "|".join(filter(None, (heard(g, text) for g in gone)))]


def relabelled(path):
    scripts = {ident: (keep, gone) for ident, _, _, keep, gone in SCRIPTS}
    with open(path, newline="") as table:
        rows = list(csv.DictReader(table, delimiter="\t", quoting=csv.QUOTE_NONE))
    return [labelled(r["id"], r["tone"], r["voice"], unescaped(r["script"]), unescaped(r["recognised"]),
                     *scripts[r["id"][:-1]]) for r in rows]


def write_table(path, rows):
    with open(path, "w", newline="") as out:
        writer = csv.writer(out, delimiter="\t", lineterminator="\n", quoting=csv.QUOTE_NONE, escapechar=None)
        writer.writerow(["id", "tone", "voice", "script", "recognised", "keep", "gone"])
        writer.writerows(rows)


if __name__ == "__main__":
    sys.dont_write_bytecode = True
    main()
