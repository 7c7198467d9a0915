#!/usr/bin/env bash
# Installs what the tests need (as root on Debian 12), builds everything and
# runs the test suite; named runs add sanitizer builds, each in a folder of
# its own:
#   build       the whole suite as the program ships (the default run);
#   build-asan  the whole suite under AddressSanitizer and UndefinedBehavior-
#               Sanitizer (leaks included);
#   build-tsan  the tests that exercise threads under ThreadSanitizer.
# Any sanitizer finding in our code fails its test. Third-party findings are
# suppressed by name in tests/sanitizers/, each with its reason. The tests
# start their own X server, D-Bus and PulseAudio; nothing needs to be running.
#   test.sh [normal|address|thread]...   the runs named (default: all three)
set -euo pipefail
cd "$(dirname "$0")/.."

sanitizers=$PWD/tests/sanitizers
# Controller, channel, worker, capture, paste, the desktop portals and the desktop
# tests that drive keys and audio. (shell_desktop_test is clean under TSan but
# its start-up waits are too short for a TSan-built web view on a loaded
# machine.)
thread_tests='^(desktop_start|desktop_stop|desktop_kwin_start|desktop_kwin_stop|portal_test|dictation_test|common_test|audio_test|pulse_audio_test|paste_test|paste_x11_test|ui_thread_test|x11_hotkey_test|x11_key_events_test|key_sequences_test|key_sequences_in_process_test)$'

# Left out of the AddressSanitizer run, and run whole by the normal one: the
# random key sequences on sway and on KWin, seven and nearly four minutes of
# real keys and pastes whose code the sanitizer still runs through
# wayland_session_test, portal_test and key_sequences_test.
address_skips='^(key_sequences_sway_test|key_sequences_kwin_test)$'

timed() {  # timed NAME COMMAND...
  local start=$SECONDS
  "$@"
  echo "test.sh: $1 took $((SECONDS - start)) s"
}

run_normal() {
  scripts/build.sh -DSORRELVANE_BUILD_TESTS=ON -DSORRELVANE_WERROR=ON
  ctest --test-dir build --output-on-failure -j2
}

run_address() {
  SORRELVANE_BUILD_DIR=build-asan scripts/build.sh -DSORRELVANE_BUILD_TESTS=ON -DSORRELVANE_WERROR=ON \
    -DSORRELVANE_SANITIZE=address
  ASAN_OPTIONS="halt_on_error=1:detect_leaks=1" \
    LSAN_OPTIONS="suppressions=$sanitizers/lsan.supp:print_suppressions=0" \
    UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1" \
    ctest --test-dir build-asan --output-on-failure -j2 --timeout 1800 -E "$address_skips"
}

run_thread() {
  # Only the programs of the tests it runs: the rest would be built for nothing.
  SORRELVANE_BUILD_DIR=build-tsan SORRELVANE_BUILD_FOR_TESTS="$thread_tests" \
    scripts/build.sh -DSORRELVANE_BUILD_TESTS=ON -DSORRELVANE_WERROR=ON -DSORRELVANE_SANITIZE=thread
  TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:suppressions=$sanitizers/tsan.supp:print_suppressions=0" \
    ctest --test-dir build-tsan --output-on-failure -j2 --timeout 1800 -R "$thread_tests"
}

scripts/install-deps.sh --test
runs=("$@")
((${#runs[@]})) || runs=(normal address thread)
for run in "${runs[@]}"; do
  case $run in
    normal | address | thread) timed "run_$run" ;;
    *) echo "usage: test.sh [normal|address|thread]..." >&2; exit 2 ;;
  esac
done
