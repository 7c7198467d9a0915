#!/usr/bin/python3
"""Cleanup quality and speed over the cleanup corpus (bench/cleanup/).

    cleanup_bench.py [--rules-bench build/bench/rules_bench]
                     [--service build/service/sorrelvane-cleanup] [--model FILE.gguf]
                     [--deadline-ms N] [--repeat N] [--corpus bench/cleanup/transcripts.tsv]

Rows: (a) the recognised text as it is; (b) the built-in rules, timed
in-process by rules_bench; (c) the cleanup service with engine "rules",
over HTTP (POST /api/clean on a loopback port it picks); (d) the service
with engine "local" and the GGUF model given by --model (skipped without
it). A row is skipped when its program is missing.

Every output is checked automatically against its transcript:
- facts: every number and name the recognition heard is still there;
- fillers: no "um", "uh", "er", "ah", "hmm" is left;
- markers: no correction marker, spoken punctuation word, retracted word or
  (for the tone) contraction listed for the transcript is left;
- invented: no number, name or content word appears that the input lacks
  (identifiers are compared by their parts: "auth_service.py" is made of
  "auth", "service", "py"; the words the tones add, such as "not" in
  "do not", are allowed).
"clean" is the share of outputs that pass all four. "worse than rules"
counts the transcripts where a row fails a check that the rules' text
passes: the goal is none. Latency: p50/p90 of each cleanup (in-process for
the rules, round trip over HTTP for the service); memory: peak resident set
(VmHWM) of the process that cleans.
"""

import argparse
import csv
import json
import re
import signal
import statistics
import subprocess
import sys
import tempfile
import time
import urllib.request
from pathlib import Path

ROOT = Path(__file__).resolve().parents[1]
FILLERS = {"um", "umm", "uh", "uhh", "uhm", "er", "erm", "ah", "hmm", "hm"}
# Words a tone may add without inventing anything: the long forms of
# contractions and slang, and the list and comment markers.
ADDED_WORDS = {"not", "do", "does", "did", "will", "would", "is", "are", "am", "have", "has", "had", "going", "to",
               "want", "of", "kind", "sort", "yes", "no", "let", "us", "me", "give", "know", "out", "because",
               "cannot", "got", "todo", "i", "we", "you", "they", "he", "she", "it"}
CHECKS = ["facts", "fillers", "markers", "invented"]


def unescape(text):
    return re.sub(r"\\(.)", lambda m: "\n" if m.group(1) == "n" else m.group(1), text)


def read_corpus(path):
    with open(path, newline="") as table:
        rows = list(csv.DictReader(table, delimiter="\t", quoting=csv.QUOTE_NONE))
    for row in rows:
        row["recognised"] = unescape(row["recognised"])
        row["keep"] = [k for k in row["keep"].split("|") if k and not k.startswith("?")]
        row["gone"] = [g for g in row["gone"].split("|") if g]
    return rows


def words(text):
    """Lower-case words with the punctuation around them removed."""
    return [w for w in (w.strip(",.?!:;\"()-").lower() for w in text.split()) if w]


def contains_phrase(text, phrase):
    have, want = words(text), words(phrase)
    return any(have[i:i + len(want)] == want for i in range(len(have) - len(want) + 1))


def parts(text):
    """Identifier-aware word parts: "userId" -> user, id; "auth_service.py" -> auth, service, py."""
    split = re.sub(r"(?<=[a-z])(?=[A-Z])", " ", text)
    return {p.lower() for p in re.split(r"[^A-Za-z0-9$%'’]+", split) if p}


def failed_checks(row, output):
    failed = set()
    if not all(contains_phrase(output, fact) for fact in row["keep"]):
        failed.add("facts")
    if FILLERS & set(words(output)):
        failed.add("fillers")
    if any(contains_phrase(output, marker) for marker in row["gone"]):
        failed.add("markers")
    if parts(output) - parts(row["recognised"]) - ADDED_WORDS:
        failed.add("invented")
    return failed


def percentile(values, share):
    ordered = sorted(values)
    return ordered[int(share * (len(ordered) - 1))]


class Row:
    def __init__(self, name, outputs, latencies_ms=None, peak_kib=None, note=""):
        self.name, self.outputs, self.latencies, self.peak, self.note = name, outputs, latencies_ms, peak_kib, note


def raw_row(corpus):
    return Row("(a) recognised text, no cleanup", {r["id"]: r["recognised"] for r in corpus})


def rules_row(corpus_path, rules_bench, repeat):
    done = subprocess.run([rules_bench, corpus_path, "--repeat", str(repeat), "--jsonl"], check=True,
                          capture_output=True, text=True)
    lines = [json.loads(line) for line in done.stdout.splitlines()]
    outputs = {line["id"]: line["clean"] for line in lines if "id" in line}
    medians = [line["p50_us"] / 1000 for line in lines if "id" in line]
    return Row("(b) built-in rules, in-process", outputs, medians, lines[-1]["peak_kib"],
               "latency: each transcript's median of %d runs" % repeat)


class Service:
    """sorrelvane-cleanup on a loopback port of its own choosing."""

    def __init__(self, binary, engine, work, model=None, deadline_ms=None):
        settings = Path(work) / f"{engine}-settings.json"
        settings.write_text(json.dumps({"engine": engine, "model": model or ""}))
        command = [binary, "--listen", "127.0.0.1:0", "--settings", str(settings), "--engine", engine]
        command += ["--model", model] if model else []
        command += ["--deadline-ms", str(deadline_ms)] if deadline_ms else []
        self.process = subprocess.Popen(command, stdout=subprocess.PIPE, text=True,
                                        env={"PATH": "/usr/bin:/bin", "HOME": str(work),
                                             "XDG_CONFIG_HOME": str(Path(work) / "config")})
        line = self.process.stdout.readline().strip()
        if not line.startswith("listening on http://"):
            self.close()
            raise RuntimeError(f"{binary} did not start listening: {line!r}")
        self.url = line.removeprefix("listening on ") + "/api/clean"

    def clean(self, raw, tone):
        body = json.dumps({"raw": raw, "tone": tone}).encode()
        request = urllib.request.Request(self.url, data=body, headers={"Content-Type": "application/json"})
        with urllib.request.urlopen(request, timeout=120) as answer:
            return json.loads(answer.read())

    def peak_kib(self):
        for line in Path(f"/proc/{self.process.pid}/status").read_text().splitlines():
            if line.startswith("VmHWM:"):
                return int(line.split()[1])
        return None

    def close(self):
        self.process.send_signal(signal.SIGTERM)
        try:
            self.process.wait(timeout=10)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()


def service_row(name, corpus, binary, engine, repeat, model=None, deadline_ms=None):
    with tempfile.TemporaryDirectory(prefix="sorrelvane-cleanup-bench-") as work:
        service = Service(binary, engine, work, model, deadline_ms)
        try:
            outputs, latencies, by_model = {}, [], 0
            for row in corpus:
                for _ in range(repeat):
                    started = time.perf_counter()
                    answer = service.clean(row["recognised"], row["tone"])
                    latencies.append((time.perf_counter() - started) * 1000)
                outputs[row["id"]] = answer.get("clean") or row["recognised"]
                by_model += answer.get("cleaned_by") == "model"
            peak = service.peak_kib()
        finally:
            service.close()
    return Row(name, outputs, latencies, peak, f"answers written by the model: {by_model} of {len(corpus)}")


def print_table(corpus, rows):
    rules = next((r for r in rows if r.name.startswith("(b)")), None)
    print(f"{len(corpus)} transcripts; checks: facts kept, no filler, no marker, nothing invented\n")
    print("| row | clean | facts | fillers | markers | invented | worse than rules | p50 | p90 | peak memory |")
    print("|---|---|---|---|---|---|---|---|---|---|")
    for row in rows:
        failures = {r["id"]: failed_checks(r, row.outputs[r["id"]]) for r in corpus}
        clean = sum(not f for f in failures.values())
        passed = {c: sum(c not in f for f in failures.values()) for c in CHECKS}
        worse = "–"
        if rules and row is not rules:
            worse = str(sum(bool(failures[r["id"]] - failed_checks(r, rules.outputs[r["id"]])) for r in corpus))
        timing = ["–", "–"] if not row.latencies else \
            [f"{percentile(row.latencies, s):.2f} ms" for s in (0.5, 0.9)]
        memory = f"{row.peak / 1024:.1f} MiB" if row.peak else "–"
        cells = [f"{100 * clean / len(corpus):.0f} % ({clean}/{len(corpus)})"] + \
                [f"{passed[c]}/{len(corpus)}" for c in CHECKS]
        print(f"| {row.name} | " + " | ".join(cells + [worse] + timing + [memory]) + " |")
    for row in rows:
        if row.note:
            print(f"\n{row.name}: {row.note}")
    for row in rows:
        failing = [(r["id"], sorted(failed_checks(r, row.outputs[r["id"]]))) for r in corpus]
        failing = [f"{i} ({', '.join(f)})" for i, f in failing if f]
        if failing:
            print(f"\n{row.name} fails: " + "; ".join(failing))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--corpus", default=str(ROOT / "bench/cleanup/transcripts.tsv"))
    parser.add_argument("--rules-bench", default=str(ROOT / "build/bench/rules_bench"))
    parser.add_argument("--service", default=str(ROOT / "build/service/sorrelvane-cleanup"))
    parser.add_argument("--model", help="GGUF model for the service's local engine")
    parser.add_argument("--deadline-ms", type=int, help="the service's deadline (default: its own, 1500 ms)")
    parser.add_argument("--repeat", type=int, default=20, help="runs of each transcript for the timings")
    args = parser.parse_args()
    corpus = read_corpus(args.corpus)
    rows = [raw_row(corpus)]
    if Path(args.rules_bench).exists():
        rows.append(rules_row(args.corpus, args.rules_bench, max(args.repeat, 100)))
    else:
        print(f"skipped (b): no {args.rules_bench}", file=sys.stderr)
    if Path(args.service).exists():
        rows.append(service_row("(c) service, engine rules, over HTTP", corpus, args.service, "rules", args.repeat))
        if args.model:
            rows.append(service_row("(d) service, engine local, over HTTP", corpus, args.service, "local", 1,
                                    args.model, args.deadline_ms))
        else:
            print("skipped (d): no --model FILE.gguf", file=sys.stderr)
    else:
        print(f"skipped (c), (d): no {args.service}", file=sys.stderr)
    print_table(corpus, rows)


if __name__ == "__main__":
    sys.dont_write_bytecode = True
    sys.exit(main())
