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
NO_HOTKEY = "No hot key \u2014 choose one in the tray's Hot Key menu"
FAINT = "rgb(162, 152, 138)"
MUTED = "rgb(109, 99, 83)"
INK = "rgb(33, 28, 20)"
ACCENT = "rgb(178, 60, 31)"
AMBER = "rgb(217, 147, 28)"
AMBER_INK = "rgb(138, 90, 11)"
GREEN = "rgb(63, 138, 69)"
GREEN_INK = "rgb(45, 106, 50)"
NOTE_MS = 8000
RESULT_MS = 4000
# What the page asks of the native side, besides the tone itself.
WINDOW_COMMANDS = ("fit_pill", "pill_focus", "pill_drag")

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
  if (config.opaque) window.__sorrelvane_opaque = true;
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


def idle_look(hint=IDLE_HINT):
    return {"state": "Ready", "detail": hint, "pillClass": "", "dot": FAINT,
            "pulsing": False, "stateColour": MUTED}


def note_look(detail):
    return {"state": "Note", "detail": detail, "pillClass": "note", "dot": AMBER,
            "pulsing": False, "stateColour": AMBER_INK}


def result_look(text):
    return dict(idle_look(), state="Pasted", detail=text, pillClass="done", dot=GREEN, stateColour=GREEN_INK)


def no_hotkey_look():
    return dict(note_look(NO_HOTKEY), state="Ready")


class Page:
    """One 360x76 window with a WebView, reloaded with a fresh harness per test."""

    def __init__(self):
        self.content = WebKit2.UserContentManager()
        # Ephemeral: the engine keeps no cache or storage in the tester's home.
        self.view = WebKit2.WebView(web_context=WebKit2.WebContext.new_ephemeral(),
                                    user_content_manager=self.content)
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

    def load(self, bridge=True, tone="auto", failing=False, hotkey="Alt+Space", opaque=False, dark=False):
        # What the program sets from the desktop's colour scheme; the web
        # view answers prefers-color-scheme from it.
        Gtk.Settings.get_default().set_property("gtk-application-prefer-dark-theme", dark)
        self.resize(76)
        config = {"bridge": bridge, "tone": tone, "failing": failing, "hotkey": hotkey, "opaque": opaque}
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

    def invokes(self, keep=lambda command: command not in WINDOW_COMMANDS):
        return [i for i in self.js("return __bridge.invokes;") if keep(i["command"])]

    def asked_heights(self):
        return [i["args"]["height"] for i in self.invokes(lambda command: command == "fit_pill")]

    def resize(self, height):
        """Does what the shell does on "fit_pill": the window takes that height."""
        self.window.set_size_request(360, height)
        self.window.resize(360, height)
        self._wait(lambda: self.window.get_size()[1] == height, "window height %d" % height)
        while self.js("return window.innerHeight;") != height:
            GLib.MainContext.default().iteration(True)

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


# WCAG 2 contrast of every element that shows text, against what lies behind
# it (the first ancestor with a background, blended over the pill's colour).
CONTRAST_JS = """
function rgba(text) {
  var v = text.match(/[\\d.]+/g).map(Number);
  return {r: v[0], g: v[1], b: v[2], a: v.length > 3 ? v[3] : 1};
}
function over(top, below) {
  return {r: top.r * top.a + below.r * (1 - top.a), g: top.g * top.a + below.g * (1 - top.a),
          b: top.b * top.a + below.b * (1 - top.a), a: 1};
}
function luminance(c) {
  function channel(v) { v /= 255; return v <= 0.03928 ? v / 12.92 : Math.pow((v + 0.055) / 1.055, 2.4); }
  return 0.2126 * channel(c.r) + 0.7152 * channel(c.g) + 0.0722 * channel(c.b);
}
function backdrop(element) {
  var white = {r: 255, g: 255, b: 255, a: 1};
  for (var e = element; e; e = e.parentElement) {
    var bg = rgba(getComputedStyle(e).backgroundColor);
    if (bg.a > 0) return over(bg, white);
  }
  return white;
}
return Array.from(document.querySelectorAll("body *")).filter(function (e) {
  return e.offsetParent !== null && Array.from(e.childNodes).some(function (n) {
    return n.nodeType === 3 && n.textContent.trim();
  });
}).map(function (e) {
  var style = getComputedStyle(e);
  var back = backdrop(e), text = over(rgba(style.color), back);
  var a = luminance(text), b = luminance(back);
  return {text: e.textContent.trim().slice(0, 20), ratio: (Math.max(a, b) + 0.05) / (Math.min(a, b) + 0.05)};
});
"""

# Where the tone list and its button sit, and what the list shows.
LIST_JS = """
var list = document.getElementById("tone-list"), button = document.getElementById("tone");
var l = list.getBoundingClientRect(), b = button.getBoundingClientRect();
return {open: !list.hidden, expanded: button.getAttribute("aria-expanded"), value: button.value,
        label: button.textContent, listBottom: l.bottom, listTop: l.top, buttonTop: b.top,
        active: Array.from(list.children).findIndex(function (o) { return o.classList.contains("active"); }),
        options: Array.from(list.children, function (o) { return [o.dataset.value, o.textContent]; })};
"""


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

    def detail_box(self):
        return self.page.js("""
            var d = document.getElementById("detail");
            return {text: d.textContent, height: d.offsetHeight, line: parseFloat(getComputedStyle(d).lineHeight),
                    clipped: d.scrollHeight > d.clientHeight + 1 || d.scrollWidth > d.clientWidth + 1};""")

    def key(self, name):
        self.page.js("document.dispatchEvent(new KeyboardEvent('keydown', {key: %s, bubbles: true}));"
                     % json.dumps(name))

    def test_document_and_idle_look(self):
        doc = self.page.js("""
            var root = getComputedStyle(document.documentElement);
            return {
              lang: document.documentElement.lang,
              charset: document.characterSet,
              title: document.title,
              order: Array.from(document.body.querySelectorAll("[id]"), function (e) { return e.id; }),
              toneTitle: document.getElementById("tone").title,
              palette: ["bg", "surface", "line", "line-strong", "ink", "muted", "faint", "accent"]
                .map(function (n) { return root.getPropertyValue("--" + n).trim(); }),
              shownState: document.getElementById("state").innerText
            };""")
        self.assertEqual(doc["lang"], "en")
        self.assertEqual(doc["charset"], "UTF-8")
        self.assertEqual(doc["title"], "Sorrelvane")
        self.assertEqual(doc["order"], ["pill", "dot", "main", "state", "detail", "progress", "progress-bar",
                                        "level", "level-bar", "selector", "tone", "tone-list"])
        self.assertEqual(doc["toneTitle"], "Cleanup tone")
        self.assertEqual(self.page.js(LIST_JS)["options"], [
            ["auto", "Auto"], ["email", "Email"], ["message", "Message"],
            ["formal", "Formal"], ["notes", "Notes"], ["code", "Comment"], ["off", "Off \u2014 paste as heard"]])
        self.assertEqual(doc["palette"], [
            "#f4f0e6", "#fcfaf4", "rgba(33, 28, 20, 0.16)", "rgba(33, 28, 20, 0.3)",
            "#211c14", "#6d6353", "#a2988a", "#b23c1f"])
        self.assertEqual(doc["shownState"], "READY")
        self.assertEqual(self.page.look(), idle_look())
        self.assertEqual(self.page.requested, [PAGE.as_uri()], "the page loads nothing else")
        self.assertEqual(self.page.asked_heights(), [], "one line fits the window as it is")

    def test_state_events_set_the_look(self):
        working = {"dot": INK, "pulsing": True, "stateColour": MUTED, "pillClass": "busy"}
        cases = [
            ("recording", {"state": "Rec", "detail": "Listening — release to finish.",
                           "pillClass": "rec", "dot": ACCENT, "pulsing": True,
                           "stateColour": ACCENT}),
            ("loading-model", dict(working, state="First run", detail="Downloading speech model…")),
            ("reading-model", dict(working, state="First run", detail="Loading speech model…")),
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

    def test_hint_names_the_active_hot_key(self):
        self.page.load(hotkey="Ctrl+Shift+D")
        self.assertEqual(self.page.look(), idle_look("Hold Ctrl+Shift+D anywhere, speak, release."))
        self.page.emit("sv-hotkey", "Super+H")
        self.assertEqual(self.page.look(), idle_look("Hold Super+H anywhere, speak, release."))
        # A change while working shows on the next idle look.
        self.page.emit("sv-state", "recording")
        self.page.emit("sv-hotkey", "Alt+Space")
        self.assertEqual(self.page.look()["state"], "Rec")
        self.page.emit("sv-state", "ready")
        self.assertEqual(self.page.look(), idle_look())
        self.assertEqual(self.page.invokes()[0], {"command": "get_hotkey", "args": {}})

    def test_in_toggle_mode_the_hint_says_press_to_start_and_again_to_stop(self):
        self.page.load(hotkey="F9")
        self.page.emit("sv-mode", "toggle")
        self.assertEqual(self.page.look(), idle_look("Press F9 to start, again to stop."))
        self.page.emit("sv-hotkey", "Pause")
        self.assertEqual(self.page.look(), idle_look("Press Pause to start, again to stop."))
        self.page.emit("sv-mode", "hold")
        self.assertEqual(self.page.look(), idle_look("Hold Pause anywhere, speak, release."))

    def test_hot_key_change_during_a_note_shows_once_the_note_is_gone(self):
        note = "Pause is taken — pick another in the tray's Hot Key menu."
        self.show_note_then_ready(note)
        self.page.emit("sv-hotkey", "Super+Space")  # the note stays its time
        self.assertEqual(self.page.look(), note_look(note))
        self.page.advance(NOTE_MS)
        self.assertEqual(self.page.look(), idle_look("Hold Super+Space anywhere, speak, release."))
        for not_a_label in (5, "", {"chord": "F9"}):  # ignored
            self.page.emit("sv-hotkey", not_a_label)
            self.assertEqual(self.page.look(), idle_look("Hold Super+Space anywhere, speak, release."))

    def test_without_a_working_chord_no_chord_is_ever_named(self):
        taken = "Alt+Space is taken \u2014 pick another in the tray's Hot Key menu."
        self.page.load(hotkey=None)
        self.assertEqual(self.page.look(), no_hotkey_look())
        steps = [
            ("the taken note", lambda: self.show_note_then_ready(taken), note_look(taken)),
            ("after the note", lambda: self.page.advance(NOTE_MS), no_hotkey_look()),
            ("after a dictation", lambda: (self.page.emit("sv-state", "recording"),
                                           self.show_note_then_ready("Too short \u2014 hold while you speak."),
                                           self.page.advance(NOTE_MS)), no_hotkey_look()),
            ("a chord bound", lambda: self.page.emit("sv-hotkey", "F9"),
             idle_look("Hold F9 anywhere, speak, release.")),
            ("none bound again", lambda: self.page.emit("sv-hotkey", None), no_hotkey_look()),
        ]
        for name, step, expected in steps:
            with self.subTest(step=name):
                step()
                self.assertEqual(self.page.look(), expected)

    def test_where_the_compositor_owns_the_key_the_hint_names_only_what_is_bound(self):
        unbound = dict(note_look("No key yet \u2014 bind `sorrelvane press`/`release` in your compositor"),
                       state="Ready")
        self.page.load(hotkey=None)
        steps = [
            ("no press yet", lambda: self.page.emit("sv-key-owner", "compositor"), unbound),
            ("a press came through a command", lambda: self.page.emit("sv-hotkey", "your compositor's key"),
             idle_look("Hold your compositor's key anywhere, speak, release.")),
            ("toggle mode", lambda: self.page.emit("sv-mode", "toggle"),
             idle_look("Press your compositor's key to start, again to stop.")),
        ]
        for name, step, expected in steps:
            with self.subTest(step=name):
                step()
                self.assertEqual(self.page.look(), expected)

    def test_a_note_is_read_whole_and_the_window_grows_for_it(self):
        note = ("On Wayland, bind `sorrelvane press` and `sorrelvane release` to a key in your compositor; "
                "this session lets no program paste into Wayland windows, so the text is left on the clipboard.")
        self.page.emit("sv-note", note)
        box = self.detail_box()
        self.assertEqual(box["text"], note)
        self.assertFalse(box["clipped"])
        self.assertGreater(box["height"], 2 * box["line"])
        self.assertGreater(self.page.asked_heights()[-1], 76)
        # A result is the user's own text: two lines of it, elided, as before.
        self.page.advance(NOTE_MS)
        self.page.emit("sv-result", note * 3)
        self.assertEqual(self.detail_box()["height"], 2 * self.detail_box()["line"])

    def test_note_has_its_own_look_for_8_s_after_ready(self):
        self.page.emit("sv-state", "transcribing")
        self.show_note_then_ready("Didn't catch anything.")
        self.page.advance(NOTE_MS - 1)
        self.assertEqual(self.page.look(), note_look("Didn't catch anything."))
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
                self.page.advance(NOTE_MS - 1)  # the first note's timer has run out
                self.assertEqual(self.page.look(), note_look(second))
                self.page.advance(1)
                self.assertEqual(self.page.look(), idle_look())

    def test_a_desktop_dialog_is_explained_for_as_long_as_it_may_be_open(self):
        asking = ("Your desktop asks whether Sorrelvane may paste for you (\u201cAllow Remote Interaction\u201d): "
                  "allow it, and it will not ask again.")
        steps = [
            # It opens as the paste begins, over the working state.
            ("opened", lambda: (self.page.emit("sv-state", "cleaning"), self.page.emit("sv-dialog", asking)),
             note_look(asking)),
            ("long after a note's time", lambda: self.page.advance(NOTE_MS * 3), note_look(asking)),
            ("a note over it", lambda: self.show_note_then_ready("Didn't catch anything."),
             note_look("Didn't catch anything.")),
            ("back when the note goes", lambda: self.page.advance(NOTE_MS), note_look(asking)),
            ("answered", lambda: self.page.emit("sv-dialog", None), idle_look()),
        ]
        for name, step, expected in steps:
            with self.subTest(step=name):
                step()
                self.assertEqual(self.page.look(), expected)
        # A recording keeps its look while a dialog opens.
        self.page.emit("sv-state", "recording")
        self.page.emit("sv-dialog", asking)
        self.assertEqual(self.page.look()["state"], "Rec")
        self.page.emit("sv-state", "ready")
        self.assertEqual(self.page.look(), note_look(asking))

    def test_press_during_note_shows_rec_and_keeps_it_when_the_note_expires(self):
        self.show_note_then_ready("Didn't catch anything.")
        self.page.advance(1000)
        self.page.emit("sv-state", "recording")
        self.assertEqual(self.page.look()["state"], "Rec")
        self.page.advance(NOTE_MS)
        look = self.page.look()
        self.assertEqual((look["state"], look["pillClass"]), ("Rec", "rec"))

    def test_result_shows_for_4_s_and_one_cleaned_here_is_marked(self):
        self.page.emit("sv-state", "cleaning")
        self.page.emit("sv-result", "Cleaned text.")
        self.page.emit("sv-state", "ready")
        self.assertEqual(self.page.look(), result_look("Cleaned text."))
        self.page.advance(RESULT_MS)
        self.assertEqual(self.page.look(), idle_look())

        self.page.emit("sv-state", "cleaning")
        self.page.emit("sv-uncleaned", "cleaned on this machine")
        self.page.emit("sv-result", "Rules' words.")
        self.page.emit("sv-state", "ready")
        self.assertEqual(self.page.look(), dict(note_look("Rules' words."), state="Pasted · cleaned on this machine"))
        self.page.advance(NOTE_MS - 1)
        self.assertEqual(self.page.look()["detail"], "Rules' words.")
        self.page.advance(1)
        # The mark belongs to that one result.
        self.page.emit("sv-state", "cleaning")
        self.page.emit("sv-result", "Cleaned again.")
        self.assertEqual(self.page.look(), result_look("Cleaned again."))

    def test_a_result_shows_the_language_it_was_recognised_in_until_the_next_state(self):
        badge = "var b = document.getElementById('language'); return b && b.isConnected ? b.textContent : null;"
        self.page.emit("sv-language", "de")
        self.page.emit("sv-result", "Guten Morgen.")
        self.page.emit("sv-state", "ready")
        self.assertEqual(self.page.js(badge), "de")  # written in capitals: "DE"
        self.assertEqual(self.page.look()["detail"], "Guten Morgen.")
        self.page.advance(RESULT_MS)
        self.assertIsNone(self.page.js(badge))
        # A result without a language (an English-only model) shows none.
        self.page.emit("sv-result", "Hello.")
        self.assertEqual(self.page.look(), result_look("Hello."))
        self.assertIsNone(self.page.js(badge))

    def test_the_length_limits_note_stays_through_the_processing(self):
        limit = "Recording stopped at 10 minutes."
        self.page.emit("sv-state", "recording")
        self.page.emit("sv-note", limit)
        self.assertEqual((self.page.look()["state"], self.page.look()["detail"]), ("Rec", limit))
        for state, shown in [("transcribing", "Transcribing"), ("cleaning", "Cleaning")]:
            self.page.emit("sv-state", state)
            self.page.advance(NOTE_MS)
            self.assertEqual(self.page.look(), dict(self.page.look(), state=shown, detail=limit, pillClass="busy"))
        self.page.emit("sv-result", "Ten minutes of words.")
        self.page.emit("sv-state", "ready")
        self.assertEqual(self.page.look(), result_look("Ten minutes of words."))
        # The next dictation starts afresh.
        self.page.emit("sv-state", "recording")
        self.page.emit("sv-state", "transcribing")
        self.assertEqual(self.page.look()["detail"], "Turning speech into words\u2026")

    def test_detail_wraps_to_two_lines_inside_the_pill(self):
        note = "Transcription failed — check mic permission."
        self.page.emit("sv-note", note)
        box = self.detail_box()
        self.assertEqual((box["text"], box["height"], box["clipped"]), (note, 2 * box["line"], False))
        # Two lines fit the pill's usual height; anything taller asks the
        # shell for a taller window (see the tone list).
        self.assertEqual(self.page.js("return document.getElementById('pill').offsetHeight;"), 76)
        self.assertEqual(self.page.asked_heights(), [])

    def test_long_text_keeps_its_start_and_end(self):
        emoji = "\U0001F600"
        # The shortest a two-line elision may be: wide emoji fill lines sooner.
        cases = [
            ("The start of it. " + "middle words " * 30 + "And the very end.", "The start", "the very end.", 50),
            (emoji * 200, emoji * 5, emoji * 5, 16),
            ("x" * 500, "x" * 10, "x" * 10, 50),
        ]
        for text, start, end, least in cases:
            with self.subTest(text=text[:20]):
                self.page.emit("sv-result", text)
                box = self.detail_box()
                shown = box["text"]
                self.assertTrue(shown.startswith(start) and shown.endswith(end), shown)
                self.assertEqual(shown.count("…"), 1)
                self.assertGreater(len(shown), least, "as much as two lines hold")
                self.assertEqual((box["height"], box["clipped"]), (2 * box["line"], False))
                self.assertNotIn("\ufffd", shown)
                self.assertEqual(len(shown.encode("utf-16-le", "strict")) % 2, 0)

    def test_every_text_has_at_least_4_5_to_1_contrast(self):
        looks = [
            ("idle", lambda: None),
            ("recording", lambda: self.page.emit("sv-state", "recording")),
            ("working", lambda: self.page.emit("sv-state", "transcribing")),
            ("note", lambda: self.page.emit("sv-note", "Didn't catch anything.")),
            ("pasted", lambda: self.page.emit("sv-result", "Words.")),
            ("no hot key", lambda: self.page.emit("sv-hotkey", None)),
            ("cleaned here", lambda: (self.page.emit("sv-uncleaned", "cleaned on this machine"),
                                      self.page.emit("sv-result", "Words."))),
            ("download", lambda: self.page.emit("sv-download", {"received": 1, "total": 2})),
            ("list open", lambda: self.page.js("document.getElementById('tone').click();")),
            ("pasted in German", lambda: (self.page.emit("sv-language", "de"),
                                          self.page.emit("sv-result", "Bis morgen."))),
        ]
        for (name, make), dark in [(look, dark) for dark in (False, True) for look in looks]:
            with self.subTest(look=name, dark=dark):
                self.page.load(dark=dark)
                self.assertEqual(self.page.js("return matchMedia('(prefers-color-scheme: dark)').matches;"), dark)
                make()
                self.page.look()  # finishes the colour fades
                ratios = self.page.js(CONTRAST_JS)
                self.assertGreaterEqual(len(ratios), 3)
                for entry in ratios:
                    self.assertGreaterEqual(entry["ratio"], 4.5, entry)
                if name == "pasted in German":
                    self.assertIn("de", [entry["text"] for entry in ratios], "the badge is shown and measured")

    def test_in_dark_mode_the_pill_is_dark_and_pasted_keeps_its_tick(self):
        self.page.load(dark=True)
        colours = 'return [getComputedStyle(document.getElementById("pill")).backgroundColor, ' \
                  'getComputedStyle(document.getElementById("state"), "::before").content];'
        self.assertEqual(self.page.js(colours), ["rgb(34, 30, 25)", "none"])
        self.page.emit("sv-result", "Words.")
        self.assertEqual(self.page.js(colours)[1], '"\u2713 "', "a tick sets Pasted apart from Ready")
        self.assertNotEqual(self.page.look()["dot"], FAINT)

    def level_shown(self):
        return self.page.js("""var m = document.getElementById("level"), b = document.getElementById("level-bar");
                               return [!m.hidden, Math.round(parseFloat(b.style.width) || 0)];""")

    def test_the_level_meter_follows_the_recording_level(self):
        self.assertEqual(self.level_shown(), [False, 0])
        self.page.emit("sv-level", 0.5)  # not recording: ignored
        self.page.emit("sv-state", "recording")
        for level, percent in [(0.1, 60), (1, 100), (0.001, 0), (0, 0), (0.0316, 40), ("loud", 40), (-1, 40)]:
            with self.subTest(level=level):
                self.page.emit("sv-level", level)
                self.assertEqual(self.level_shown(), [True, percent])
        self.page.emit("sv-state", "transcribing")
        self.assertEqual(self.level_shown(), [False, 0])
        self.assertEqual(self.page.asked_heights(), [], "the meter fits the pill as it is")

    def test_a_press_on_the_body_drags_the_pill_and_one_on_the_tone_button_does_not(self):
        press = "document.getElementById(%s).dispatchEvent(new MouseEvent('mousedown', {bubbles: true, button: %d}));"
        drags = lambda: len(self.page.invokes(lambda command: command == "pill_drag"))  # noqa: E731
        for element, button, expected in [("detail", 0, 1), ("pill", 0, 2), ("tone", 0, 2), ("dot", 2, 2)]:
            with self.subTest(element=element, button=button):
                self.page.js(press % (json.dumps(element), button))
                self.assertEqual(drags(), expected)

    def test_download_progress_then_loading(self):
        self.page.emit("sv-state", "transcribing")
        self.page.emit("sv-state", "loading-model")
        self.page.emit("sv-download", {"received": 62_000_000, "total": 148_000_000})
        bar = 'var b = document.getElementById("progress-bar"); return [!document.getElementById("progress").hidden, ' \
              'b.offsetWidth / b.parentElement.offsetWidth];'
        look = self.page.look()
        self.assertEqual((look["state"], look["detail"]), ("First run", "Downloading speech model… 62 of 148 MB"))
        shown, fraction = self.page.js(bar)
        self.assertTrue(shown)
        self.assertAlmostEqual(fraction, 62 / 148, delta=0.02)
        self.page.emit("sv-download", {"received": 5_000_000, "total": 0})
        self.assertEqual(self.page.look()["detail"], "Downloading speech model… 5 MB")
        self.page.emit("sv-state", "reading-model")
        self.assertEqual(self.page.look()["detail"], "Loading speech model…")
        self.assertFalse(self.page.js(bar)[0])

    def test_tone_list_opens_upwards_and_chooses_with_the_mouse(self):
        self.page.load(tone="formal")
        self.page.js("document.getElementById('tone').click();")
        opened = self.page.js(LIST_JS)
        self.assertEqual((opened["open"], opened["expanded"], opened["active"]), (True, "true", 3))
        self.assertLessEqual(opened["listBottom"], opened["buttonTop"], "above the button")
        grown = self.page.asked_heights()[-1]
        self.assertGreaterEqual(grown, 76 + 6 * 15, "the window grows to hold the list")
        self.page.resize(grown)
        self.assertGreaterEqual(self.page.js(LIST_JS)["listTop"], 0, "the whole list is inside the window")
        self.page.js("document.querySelector('#tone-list [data-value=code]').click();")
        self.assertEqual(self.page.js(LIST_JS)["open"], False)
        self.assertEqual(self.page.js(LIST_JS)["label"], "Comment")
        self.assertEqual(self.page.asked_heights()[-1], 76)
        self.assertEqual(self.page.invokes(), [
            {"command": "get_hotkey", "args": {}}, {"command": "get_tone", "args": {}},
            {"command": "set_tone", "args": {"tone": "code"}}])
        self.assertEqual([i["args"] for i in self.page.invokes(lambda c: c == "pill_focus")],
                         [{"take": True}, {"take": False}], "the focus is held only while the list is open")

    def test_tone_list_works_with_the_keyboard(self):
        self.page.js("document.getElementById('tone').focus();")
        self.key("ArrowUp")
        self.assertEqual(self.page.js(LIST_JS)["active"], 0)
        self.key("ArrowDown")
        self.key("ArrowDown")
        self.key("Enter")
        self.assertEqual(self.page.js(LIST_JS)["value"], "message")
        self.key("Enter")  # the button still has the focus: opens again
        self.key("End")
        self.key("Escape")
        state = self.page.js(LIST_JS)
        self.assertEqual((state["open"], state["value"]), (False, "message"))
        self.assertEqual([i["args"] for i in self.page.invokes() if i["command"] == "set_tone"],
                         [{"tone": "message"}])

    def test_off_is_chosen_like_a_tone_and_follows_the_tray(self):
        self.page.js("document.getElementById('tone').click();")
        self.page.js("document.querySelector('#tone-list [data-value=off]').click();")
        state = self.page.js(LIST_JS)
        self.assertEqual((state["open"], state["value"], state["label"]), (False, "off", "Off"))
        self.assertEqual([i["args"] for i in self.page.invokes() if i["command"] == "set_tone"], [{"tone": "off"}])
        # The tray's Cleanup menu turns it back on: the list follows, asks nothing.
        self.page.emit("sv-tone", "email")
        self.assertEqual((self.page.js(LIST_JS)["value"], self.page.js(LIST_JS)["label"]), ("email", "Email"))
        self.page.emit("sv-tone", 5)  # not a tone: ignored
        self.assertEqual(self.page.js(LIST_JS)["value"], "email")
        self.assertEqual(len([i for i in self.page.invokes() if i["command"] == "set_tone"]), 1)

    def test_click_elsewhere_closes_the_list_unchanged(self):
        self.page.js("document.getElementById('tone').click();")
        self.page.js("document.getElementById('dot').dispatchEvent(new MouseEvent('mousedown', {bubbles: true}));")
        self.assertEqual(self.page.js(LIST_JS)["open"], False)
        self.assertEqual([i for i in self.page.invokes() if i["command"] == "set_tone"], [])

    def test_unknown_stored_tone_selects_nothing(self):
        self.page.load(tone="pirate")
        self.assertEqual(self.page.js("return document.querySelectorAll('[aria-selected=true]').length;"), 0)
        self.assertEqual(self.page.js(LIST_JS)["label"], "—")

    def test_failing_or_missing_bridge_leaves_auto(self):
        for name, options in [("failing", {"failing": True}), ("missing", {"bridge": False})]:
            with self.subTest(bridge=name):
                self.page.load(tone="notes", **options)
                self.page.js("document.getElementById('tone').click();")
                self.page.js("document.querySelector('#tone-list [data-value=email]').click();")
                self.page.advance(0)
                self.assertEqual(self.page.js("return __bridge.errors;"), [])
                self.page.load(tone="notes", **options)
                self.assertEqual(self.page.js(LIST_JS)["value"], "auto")
                self.assertEqual(self.page.look(), idle_look())

    def test_without_a_compositor_the_corners_are_square(self):
        self.page.load(opaque=True)
        style = self.page.js("""var s = getComputedStyle(document.getElementById("pill"));
                                return [s.borderTopLeftRadius, getComputedStyle(document.body).backgroundColor];""")
        self.assertEqual(style, ["0px", "rgb(244, 240, 230)"])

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
