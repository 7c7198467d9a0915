#!/usr/bin/python3
"""Tests of the pill page in the real web engine (WebKitGTK 4.1).

    page_test.py INDEX_HTML [SCREENSHOT_PNG]

Loads the page into a 360x76 WebView with a stand-in for the shell's script
bridge and a hand-driven clock injected at document start, then drives it
with JavaScript. Needs a display (the test desktop's Xvfb).
"""

import json
import pathlib
import sys
import unittest

import gi

gi.require_version("Gtk", "3.0")
gi.require_version("Gdk", "3.0")
gi.require_version("WebKit2", "4.1")
gi.require_foreign("cairo")
from gi.repository import Gdk, GLib, Gtk, WebKit2  # noqa: E402

PAGE = pathlib.Path(sys.argv[1]).resolve() if len(sys.argv) > 1 else None
SCREENSHOT = pathlib.Path(sys.argv[2]) if len(sys.argv) > 2 else None
WAIT_SECONDS = 20

IDLE_HINT = "Hold Alt+Space anywhere, speak, release."
FAINT = "rgb(162, 152, 138)"
INK = "rgb(33, 28, 20)"
ACCENT = "rgb(178, 60, 31)"

# Injected before the page's own script. setTimeout/clearTimeout run on a
# clock that only __clock.advance(ms) moves, so 4-second timers take no
# real time. The bridge records every invoke and lets the test fire events.
HARNESS_JS = r"""
(function (config) {
  var now = 0, nextId = 1, timers = new Map();
  window.setTimeout = function (fn, ms) {
    var id = nextId++;
    timers.set(id, { at: now + Math.max(0, Number(ms) || 0), fn: fn });
    return id;
  };
  window.clearTimeout = function (id) { timers.delete(id); };
  window.__clock = {
    advance: function (ms) {
      var end = now + ms;
      for (;;) {
        var dueId = null, due = null;
        timers.forEach(function (t, id) {
          if (t.at <= end && (due === null || t.at < due.at)) { dueId = id; due = t; }
        });
        if (due === null) break;
        timers.delete(dueId);
        now = due.at;
        due.fn();
      }
      now = end;
    },
    pending: function () { return timers.size; }
  };

  var errors = [];
  window.addEventListener("error", function (e) { errors.push(String(e.message)); });
  window.addEventListener("unhandledrejection", function (e) { errors.push(String(e.reason)); });

  var handlers = new Map(), invokes = [];
  window.__bridge = {
    config: config,
    invokes: invokes,
    errors: errors,
    emit: function (name, payload) {
      (handlers.get(name) || []).forEach(function (h) { h({ event: name, payload: payload }); });
    }
  };
  if (!config.bridge) return;
  window.sorrelvane = {
    listen: function (name, handler) {
      handlers.set(name, (handlers.get(name) || []).concat([handler]));
      return Promise.resolve(function unlisten() {});
    },
    invoke: function (command, args) {
      invokes.push({ command: command, args: args === undefined ? null : args });
      if (config.failing) return Promise.reject(new Error(command + " failed"));
      var answers = { get_tone: config.tone, get_hotkey: config.hotkey };
      return Promise.resolve(command in answers ? answers[command] : null);
    }
  };
})(%s);
"""

# Reads what the user sees: texts, the pill's class and the dot's look, with
# the dot's 150 ms colour fade finished so colours are final.
LOOK_JS = """
document.getAnimations().forEach(function (a) {
  if (a instanceof CSSTransition) a.finish();
});
var dot = getComputedStyle(document.getElementById("dot"));
var state = document.getElementById("state");
return {
  state: state.textContent,
  detail: document.getElementById("detail").textContent,
  pillClass: document.getElementById("pill").className,
  dot: dot.backgroundColor,
  pulsing: dot.animationName === "pulse",
  stateColour: getComputedStyle(state).color
};
"""


def idle_look():
    return {"state": "Ready", "detail": IDLE_HINT, "pillClass": "", "dot": FAINT,
            "pulsing": False, "stateColour": FAINT}


def notice_look(state, detail):
    return dict(idle_look(), state=state, detail=detail)


class Page:
    """One 360x76 window with a WebView, reloaded with a fresh harness per test."""

    def __init__(self):
        self.content = WebKit2.UserContentManager()
        self.view = WebKit2.WebView.new_with_user_content_manager(self.content)
        self.view.set_background_color(Gdk.RGBA(0, 0, 0, 0))
        self.window = Gtk.Window(title="Sorrelvane")
        self.window.set_decorated(False)
        self.window.set_resizable(False)
        self.window.set_default_size(360, 76)
        self.window.set_size_request(360, 76)
        screen = self.window.get_screen()
        if screen.get_rgba_visual() is not None:
            self.window.set_visual(screen.get_rgba_visual())
        self.window.set_app_paintable(True)
        self.window.add(self.view)
        self.window.show_all()
        self.requested = []
        self.view.connect("resource-load-started",
                          lambda _v, _r, request: self.requested.append(request.get_uri()))

    def load(self, bridge=True, tone="auto", failing=False, hotkey="Alt+Space"):
        config = {"bridge": bridge, "tone": tone, "failing": failing, "hotkey": hotkey}
        self.content.remove_all_scripts()
        self.content.add_script(WebKit2.UserScript.new(
            HARNESS_JS % json.dumps(config),
            WebKit2.UserContentInjectedFrames.TOP_FRAME,
            WebKit2.UserScriptInjectionTime.START, None, None))
        self.requested.clear()
        finished = []

        def on_changed(_view, event):
            if event == WebKit2.LoadEvent.FINISHED:
                finished.append(True)

        handler = self.view.connect("load-changed", on_changed)
        self.view.load_uri(PAGE.as_uri())
        try:
            self._wait(lambda: bool(finished), "page load")
        finally:
            self.view.disconnect(handler)

    def js(self, body):
        """Runs a function body in the page and returns its JSON-decoded result."""
        outcome = []
        script = "JSON.stringify((function () {%s})()) ?? 'null'" % body
        self.view.evaluate_javascript(
            script, -1, None, None, None,
            lambda view, result: outcome.append(self._finish_js(view, result)))
        self._wait(lambda: bool(outcome), "script")
        if isinstance(outcome[0], Exception):
            raise outcome[0]
        return json.loads(outcome[0])

    def emit(self, event, payload):
        self.js("__bridge.emit(%s, %s);" % (json.dumps(event), json.dumps(payload)))

    def advance(self, ms):
        self.js("__clock.advance(%d);" % ms)

    def look(self):
        return self.js(LOOK_JS)

    def snapshot(self, path):
        outcome = []
        self.view.get_snapshot(
            WebKit2.SnapshotRegion.VISIBLE, WebKit2.SnapshotOptions.TRANSPARENT_BACKGROUND,
            None, lambda view, result: outcome.append(view.get_snapshot_finish(result)))
        self._wait(lambda: bool(outcome), "snapshot")
        outcome[0].write_to_png(str(path))
        return outcome[0]

    @staticmethod
    def _finish_js(view, result):
        try:
            return view.evaluate_javascript_finish(result).to_string()
        except GLib.Error as error:
            return AssertionError("page script failed: " + error.message)

    @staticmethod
    def _wait(done, what):
        context = GLib.MainContext.default()
        timed_out = []
        timeout = GLib.timeout_add_seconds(WAIT_SECONDS, lambda: timed_out.append(True))
        while not done() and not timed_out:
            context.iteration(True)
        if timed_out:
            raise AssertionError("timed out waiting for " + what)
        GLib.source_remove(timeout)


class PageTest(unittest.TestCase):
    page = None

    @classmethod
    def setUpClass(cls):
        cls.page = Page()

    def setUp(self):
        self.page.load()

    def tearDown(self):
        self.assertEqual(self.page.js("return __bridge.errors;"), [], "errors in the page")

    def show_note_then_ready(self, note):
        self.page.emit("sv-note", note)
        self.page.emit("sv-state", "ready")

    def test_document_and_idle_look(self):
        doc = self.page.js("""
            var tone = document.getElementById("tone");
            var root = getComputedStyle(document.documentElement);
            return {
              lang: document.documentElement.lang,
              charset: document.characterSet,
              title: document.title,
              order: Array.from(document.body.querySelectorAll("*"), function (e) { return e.id; }),
              toneTitle: tone.title,
              options: Array.from(tone.options, function (o) { return [o.value, o.textContent]; }),
              palette: ["bg", "surface", "line", "line-strong", "ink", "muted", "faint", "accent"]
                .map(function (n) { return root.getPropertyValue("--" + n).trim(); }),
              shownState: document.getElementById("state").innerText
            };""")
        self.assertEqual(doc["lang"], "en")
        self.assertEqual(doc["charset"], "UTF-8")
        self.assertEqual(doc["title"], "Sorrelvane")
        self.assertEqual([i for i in doc["order"] if i],
                         ["pill", "dot", "main", "state", "detail", "tone"])
        self.assertEqual(doc["toneTitle"], "Cleanup tone")
        self.assertEqual(doc["options"], [
            ["auto", "Auto"], ["email", "Email"], ["message", "Message"],
            ["formal", "Formal"], ["notes", "Notes"], ["code", "Comment"]])
        self.assertEqual(doc["palette"], [
            "#f4f0e6", "#fcfaf4", "rgba(33, 28, 20, 0.16)", "rgba(33, 28, 20, 0.3)",
            "#211c14", "#6d6353", "#a2988a", "#b23c1f"])
        self.assertEqual(doc["shownState"], "READY")
        self.assertEqual(self.page.look(), idle_look())
        self.assertEqual(self.page.requested, [PAGE.as_uri()], "the page loads nothing else")

    def test_state_events_set_the_look(self):
        working = {"dot": INK, "pulsing": True, "stateColour": FAINT, "pillClass": "busy"}
        cases = [
            ("recording", {"state": "Rec", "detail": "Listening — release to finish.",
                           "pillClass": "rec", "dot": ACCENT, "pulsing": True,
                           "stateColour": ACCENT}),
            ("loading-model", dict(working, state="First run", detail="Downloading speech model…")),
            ("transcribing", dict(working, state="Transcribing", detail="Turning speech into words…")),
            ("cleaning", dict(working, state="Cleaning", detail="Polishing with Sorrelvane…")),
            ("ready", idle_look()),
            ("paused", idle_look()),
            ("", idle_look()),
            ("toString", idle_look()),
        ]
        for payload, expected in cases:
            with self.subTest(payload=payload):
                # Start from a working look so that an idle result is a real change.
                self.page.emit("sv-state", "cleaning" if payload != "cleaning" else "recording")
                self.page.emit("sv-state", payload)
                self.assertEqual(self.page.look(), expected)

    def test_note_outlasts_ready_for_its_4000_ms(self):
        self.page.emit("sv-state", "transcribing")
        self.show_note_then_ready("Didn't catch anything.")
        self.page.advance(3999)
        self.assertEqual(self.page.look(), notice_look("Ready", "Didn't catch anything."))
        self.page.advance(1)
        self.assertEqual(self.page.look(), idle_look())

    def test_second_note_stays_its_full_time(self):
        for first, second in [("Too short — hold while you speak.", "Didn't catch anything."),
                              ("Didn't catch anything.", "Didn't catch anything.")]:
            with self.subTest(first=first, second=second):
                self.page.load()
                self.show_note_then_ready(first)
                self.page.advance(1000)
                self.show_note_then_ready(second)
                self.page.advance(3999)  # the first note's timer has run out
                self.assertEqual(self.page.look(), notice_look("Ready", second))
                self.page.advance(1)
                self.assertEqual(self.page.look(), idle_look())

    def test_press_during_note_keeps_rec_when_the_note_expires(self):
        self.show_note_then_ready("Didn't catch anything.")
        self.page.advance(1000)
        self.page.emit("sv-state", "recording")
        self.assertEqual(self.page.look()["state"], "Rec")
        self.page.advance(5000)
        look = self.page.look()
        self.assertEqual((look["state"], look["pillClass"]), ("Rec", "rec"))

    def test_result_is_cut_after_60_utf16_units(self):
        emoji = "\U0001F600"  # two UTF-16 code units
        cases = [("a" * 60, "a" * 60),
                 ("a" * 61, "a" * 60 + "…"),
                 (emoji * 30, emoji * 30),
                 (emoji * 31, emoji * 30 + "…")]
        for text, shown in cases:
            with self.subTest(length=len(text)):
                self.page.emit("sv-result", text)
                self.page.emit("sv-state", "ready")
                self.assertEqual(self.page.look(), notice_look("Pasted", shown))
        self.page.advance(4000)
        self.assertEqual(self.page.look(), idle_look())

    def test_long_note_stays_on_one_line(self):
        note = "Copied to clipboard — grant Accessibility to auto-paste. " * 3
        one_line = self.page.js('return document.getElementById("detail").offsetHeight;')
        self.page.emit("sv-note", note)
        detail = self.page.js("""
            var d = document.getElementById("detail");
            return {text: d.textContent, height: d.offsetHeight, overflows: d.scrollWidth > d.clientWidth,
                    overflow: getComputedStyle(d).textOverflow};""")
        self.assertEqual(detail, {"text": note, "height": one_line, "overflows": True,
                                  "overflow": "ellipsis"})

    def test_stored_tone_is_selected_and_changes_are_saved(self):
        self.page.load(tone="formal")
        self.assertEqual(self.page.js('return document.getElementById("tone").value;'), "formal")
        self.page.js("""
            var tone = document.getElementById("tone");
            tone.value = "code";
            tone.dispatchEvent(new Event("change"));
            tone.value = "email";
            tone.dispatchEvent(new Event("change"));""")
        self.assertEqual(self.page.js("return __bridge.invokes;"), [
            {"command": "get_hotkey", "args": {}},
            {"command": "get_tone", "args": {}},
            {"command": "set_tone", "args": {"tone": "code"}},
            {"command": "set_tone", "args": {"tone": "email"}}])

    def test_idle_hint_names_the_chord_the_native_side_binds(self):
        self.page.load(hotkey="Ctrl+Alt+Space")
        self.assertEqual(self.page.look(), dict(idle_look(), detail="Hold Ctrl+Alt+Space anywhere, speak, release."))
        self.page.emit("sv-hotkey", "F9")  # chosen in the tray while idle
        self.assertEqual(self.page.look(), dict(idle_look(), detail="Hold F9 anywhere, speak, release."))
        self.show_note_then_ready("Pause is taken — pick another in the tray's Hot Key menu.")
        self.page.emit("sv-hotkey", "Super+Space")  # the note stays its time
        self.assertEqual(self.page.look()["detail"], "Pause is taken — pick another in the tray's Hot Key menu.")
        self.page.advance(4000)
        self.assertEqual(self.page.look(), dict(idle_look(), detail="Hold Super+Space anywhere, speak, release."))
        self.page.emit("sv-hotkey", None)  # not a label: ignored
        self.assertEqual(self.page.look(), dict(idle_look(), detail="Hold Super+Space anywhere, speak, release."))

    def test_unknown_stored_tone_selects_nothing(self):
        self.page.load(tone="pirate")
        self.assertEqual(self.page.js('return document.getElementById("tone").selectedIndex;'), -1)

    def test_failing_or_missing_bridge_leaves_auto(self):
        for name, options in [("failing", {"failing": True}), ("missing", {"bridge": False})]:
            with self.subTest(bridge=name):
                self.page.load(tone="notes", **options)
                self.page.js("""
                    var tone = document.getElementById("tone");
                    tone.value = "email";
                    tone.dispatchEvent(new Event("change"));""")
                self.page.advance(0)
                self.assertEqual(self.page.js("return __bridge.errors;"), [])
                self.page.load(tone="notes", **options)
                self.assertEqual(self.page.js('return document.getElementById("tone").value;'), "auto")
                self.assertEqual(self.page.look(), idle_look())

    @unittest.skipUnless(SCREENSHOT, "no screenshot path given")
    def test_screenshot(self):
        surface = self.page.snapshot(SCREENSHOT)
        self.assertEqual((surface.get_width(), surface.get_height()), (360, 76))
        data, stride = surface.get_data(), surface.get_stride()

        def pixel(x, y):  # ARGB32 is stored as little-endian BGRA
            b, g, r, a = data[y * stride + 4 * x: y * stride + 4 * x + 4]
            return r, g, b, a

        self.assertLess(pixel(0, 0)[3], 32, "the rounded corner shows through")
        self.assertEqual(pixel(180, 1), (0xb2, 0x3c, 0x1f, 255), "accent top border")
        self.assertEqual(pixel(180, 70), (0xf4, 0xf0, 0xe6, 255), "pill background")


def main():
    if PAGE is None:
        print(__doc__, file=sys.stderr)
        return 2
    result = unittest.main(argv=sys.argv[:1], exit=False, verbosity=2).result
    failed = len(result.failures) + len(result.errors)
    print("page_test: %s (%d run, %d failed, %d skipped)" % (
        "PASS" if result.wasSuccessful() else "FAIL", result.testsRun, failed, len(result.skipped)))
    if SCREENSHOT and SCREENSHOT.exists():
        print("page_test: snapshot of the idle pill in", SCREENSHOT)
    return 0 if result.wasSuccessful() else 1


if __name__ == "__main__":
    sys.exit(main())
