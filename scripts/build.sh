#!/usr/bin/env bash
# Configures and builds Sorrelvane (and its tests) into ./build, or into the
# folder SORRELVANE_BUILD_DIR names. With SORRELVANE_BUILD_FOR_TESTS set to a
# CTest name pattern, builds only the programs the tests it matches run (and
# what those depend on), not the whole tree.
# Needs the packages of install-deps.sh; builds whisper.cpp and llama.cpp once
# (cached).
set -euo pipefail
cd "$(dirname "$0")/.."

whisper_prefix=$(scripts/whisper.sh)
llama_prefix=$(scripts/llama.sh)
build_dir=${SORRELVANE_BUILD_DIR:-build}
# A build folder configured against another whisper.cpp or llama.cpp build
# would keep what it found there: it starts afresh.
prefixes="$whisper_prefix;$llama_prefix"
if [[ -f "$build_dir/CMakeCache.txt" && "$(cat "$build_dir/.prefixes" 2>/dev/null)" != "$prefixes" ]]; then
  rm "$build_dir/CMakeCache.txt"
fi
cmake -S . -B "$build_dir" -G Ninja -DCMAKE_PREFIX_PATH="$prefixes" "$@" >/dev/null
echo "$prefixes" >"$build_dir/.prefixes"
if [[ -z "${SORRELVANE_BUILD_FOR_TESTS:-}" ]]; then
  cmake --build "$build_dir"
  exit
fi
# Every word of those tests' command lines (as CTestTestfile.cmake holds them:
# CTest leaves out the commands whose program is not built yet) that the build
# makes: the test programs themselves, and those run through the harness.
mapfile -t programs < <(
  ctest --test-dir "$build_dir" -R "$SORRELVANE_BUILD_FOR_TESTS" --show-only=json-v1 |
    python3 -c '
import json, os, pathlib, re, sys
build = pathlib.Path(sys.argv[1]).resolve()
outputs = set(sys.argv[2].splitlines())
names = {test["name"] for test in json.load(sys.stdin)["tests"]}
for testfile in build.rglob("CTestTestfile.cmake"):
    for name, words in re.findall(r"^add_test\(\[=\[(.*?)\]=\] (.*)\)$", testfile.read_text(), re.M):
        if name in names:
            for word in re.findall(r"\"([^\"]*)\"", words):
                if os.path.relpath(word, build) in outputs:
                    print(os.path.relpath(word, build))
' "$build_dir" "$(ninja -C "$build_dir" -t targets all | sed 's/: [^:]*$//')" | sort -u)
if ((${#programs[@]} == 0)); then
  echo "build.sh: no test matching $SORRELVANE_BUILD_FOR_TESTS runs a program of this build" >&2
  exit 1
fi
cmake --build "$build_dir" --target "${programs[@]}"
