#!/usr/bin/python3
"""The cleanup service against a real web engine (WebKitGTK 4.1).

    service_browser_test.py SERVICE_PROGRAM

A page from another origin (a second loopback port) tries the service with
fetch() and with a text/plain <form>: the service must not act on any of it
and the page must not read an answer. The service's own page works under its
Content-Security-Policy. Needs a display (the test desktop's Xvfb).
"""

import http.server
import json
import os
import subprocess
import sys
import tempfile
import threading
import time
import unittest
import urllib.request

import gi

gi.require_version("Gtk", "3.0")
gi.require_version("WebKit2", "4.1")
from gi.repository import GLib, Gtk, WebKit2  # noqa: E402

PROGRAM = sys.argv[1] if len(sys.argv) > 1 else None
WAIT_SECONDS = 20

# Every way a page elsewhere might reach the API. Results land in
# window.__results; window.__done when all have run.
ATTACK_PAGE = """<!doctype html>
<html><body>
<iframe name="sink"></iframe>
<form id="form" method="POST" action="%(api)s/api/clean" enctype="text/plain" target="sink">
<input name='{"raw":"form text","tone":"auto","pad":"' value='"}'>
</form>
<script>
window.__results = {};
async function attempt(name, request) {
  try {
    const response = await request();
    window.__results[name] = {type: response.type, status: response.status, body: await response.text()};
  } catch (error) {
    window.__results[name] = {error: String(error)};
  }
}
(async function () {
  const api = "%(api)s";
  const body = JSON.stringify({raw: "fetched text", tone: "auto"});
  await attempt("json", () => fetch(api + "/api/clean",
      {method: "POST", headers: {"Content-Type": "application/json"}, body: body}));
  await attempt("text", () => fetch(api + "/api/clean",
      {method: "POST", headers: {"Content-Type": "text/plain"}, body: body}));
  await attempt("no_cors", () => fetch(api + "/api/clean",
      {method: "POST", mode: "no-cors", headers: {"Content-Type": "text/plain"}, body: body}));
  await attempt("status", () => fetch(api + "/api/status"));
  await attempt("settings", () => fetch(api + "/api/settings",
      {method: "POST", mode: "no-cors", headers: {"Content-Type": "text/plain"}, body: '{"engine":"openai"}'}));
  document.getElementById("form").submit();
  window.__done = true;
})();
</script>
</body></html>
"""
# Requests that reach the service: the preflight of "json", "text",
# "no_cors", "status", "settings" and the form.
REACHING_REQUESTS = 6


class Service:
    """sorrelvane-cleanup on a free loopback port, in a home folder of its own."""

    def __init__(self):
        self.home = tempfile.TemporaryDirectory(prefix="sorrelvane-service-")
        env = dict(os.environ, HOME=self.home.name, SORRELVANE_TRACE="1")
        env.pop("XDG_CONFIG_HOME", None)
        self.errors = open(os.path.join(self.home.name, "stderr"), "w+")
        self.process = subprocess.Popen([PROGRAM, "--listen", "127.0.0.1:0"], env=env,
                                        stdout=subprocess.PIPE, stderr=self.errors, text=True)
        line = self.process.stdout.readline()
        assert line.startswith("listening on http://127.0.0.1:"), line
        self.url = line.split()[-1]

    def status(self):
        with urllib.request.urlopen(self.url + "/api/status", timeout=10) as answer:
            return json.load(answer)

    def stop(self):
        self.process.terminate()
        self.process.wait(timeout=10)
        self.process.stdout.close()
        self.errors.close()
        self.home.cleanup()


class OtherOrigin:
    """A second loopback server whose page attacks the service."""

    def __init__(self, service_url):
        page = (ATTACK_PAGE % {"api": service_url}).encode()

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_GET(self):
                self.send_response(200)
                self.send_header("Content-Type", "text/html; charset=utf-8")
                self.send_header("Content-Length", str(len(page)))
                self.end_headers()
                self.wfile.write(page)

            def log_message(self, *args):
                pass

        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.thread = threading.Thread(target=self.server.serve_forever, daemon=True)
        self.thread.start()
        self.url = "http://127.0.0.1:%d/" % self.server.server_address[1]

    def stop(self):
        self.server.shutdown()
        self.server.server_close()


class Browser:
    def __init__(self):
        # Ephemeral: the engine keeps no cache or storage in the tester's home.
        self.view = WebKit2.WebView(web_context=WebKit2.WebContext.new_ephemeral())
        self.window = Gtk.Window(title="Sorrelvane test")
        self.window.set_default_size(800, 600)
        self.window.add(self.view)
        self.window.show_all()

    def load(self, url):
        finished = []
        handler = self.view.connect(
            "load-changed", lambda _v, event: event == WebKit2.LoadEvent.FINISHED and finished.append(True))
        self.view.load_uri(url)
        try:
            wait(lambda: bool(finished), "page load")
        finally:
            self.view.disconnect(handler)

    def js(self, expression):
        outcome = []
        self.view.evaluate_javascript("JSON.stringify(%s) ?? 'null'" % expression, -1, None, None, None,
                                      lambda view, result: outcome.append(view.evaluate_javascript_finish(result)))
        wait(lambda: bool(outcome), "script")
        return json.loads(outcome[0].to_string())

    def close(self):
        self.window.destroy()


def wait(done, what):
    deadline = time.monotonic() + WAIT_SECONDS
    context = GLib.MainContext.default()
    while not done():
        if time.monotonic() > deadline:
            raise AssertionError("timed out waiting for " + what)
        context.iteration(False) or time.sleep(0.01)


class CrossOriginTest(unittest.TestCase):
    def setUp(self):
        self.service = Service()
        self.other = OtherOrigin(self.service.url)
        self.browser = Browser()

    def tearDown(self):
        self.browser.close()
        self.other.stop()
        self.service.stop()

    def test_a_page_elsewhere_can_neither_use_nor_read_the_service(self):
        self.browser.load(self.other.url)
        wait(lambda: self.browser.js("window.__done === true"), "the page's attempts")
        results = self.browser.js("window.__results")
        for name in ("json", "text", "status"):
            self.assertIn("error", results[name], name)
        for name in ("no_cors", "settings"):
            self.assertEqual((results[name]["type"], results[name]["body"]), ("opaque", ""), name)
        wait(lambda: self.service.status()["counts"]["refused"] >= REACHING_REQUESTS, "the refusals")
        status = self.service.status()
        self.assertEqual(status["counts"]["cleaned"], 0)
        self.assertEqual(status["settings"]["engine"], "rules")


class OwnPageTest(unittest.TestCase):
    def setUp(self):
        self.service = Service()
        self.browser = Browser()
        self.violations = []

    def tearDown(self):
        self.browser.close()
        self.service.stop()

    def test_the_page_shows_the_engine_and_tries_a_tone_under_its_policy(self):
        self.browser.load(self.service.url + "/")
        self.browser.js("(document.addEventListener('securitypolicyviolation', "
                        "e => (window.__violations = window.__violations || []).push(e.violatedDirective)), 0)")
        wait(lambda: self.browser.js("document.getElementById('engine').textContent") == "rules", "the status")
        self.assertEqual(self.browser.js("document.getElementById('privacy').textContent"),
                         "Stays on this machine.")
        self.browser.js("(document.getElementById('raw').value = '  hello there  ', "
                        "document.querySelector('#try-form button').click(), 0)")
        wait(lambda: self.browser.js("document.getElementById('clean').textContent") != "", "the answer")
        self.assertEqual(self.browser.js("document.getElementById('cleaned-by').textContent"),
                         "Cleaned by the built-in rules.")
        self.assertIsNone(self.browser.js("window.__violations"))
        self.assertEqual(self.service.status()["counts"], {"cleaned": 1, "by_model": 0, "refused": 0})


def main():
    if PROGRAM is None:
        print(__doc__, file=sys.stderr)
        return 2
    result = unittest.main(argv=sys.argv[:1], exit=False, verbosity=2).result
    return 0 if result.wasSuccessful() else 1


if __name__ == "__main__":
    sys.exit(main())
