// A test program over the real shell, for what the production binary cannot
// show from outside:
//   pill_probe bridge          the pill window with a probe page that drives
//                              the script bridge and reports every answer
//                              and event as one JSON line on stdout
//   pill_probe refuse-hotkey   the whole start-up with a hot key that is
//                              already taken
//   pill_probe screens         the real page in the placed pill window;
//                              each stdin line "EVENT JSON" is broadcast, and
//                              after each event or click the page reports
//                              what it shows and any text that does not fit
#include <cstdio>
#include <cstring>
#include <thread>

#include "app/commands.h"
#include "app/placement.h"
#include "app/settings.h"
#include "app/shell_config.h"
#include "app/startup.h"
#include "app/windows.h"

// The embedded pill page (app/shell_config.cpp).
extern const unsigned char sorrelvane_index_html[];
// The extern is needed: a const at namespace scope is otherwise private to its own file, and this
// would not refer to the embedded page's size.
extern const size_t sorrelvane_index_html_size;

namespace sorrelvane {
namespace {

constexpr char PROBE_PAGE[] = R"HTML(<!doctype html>
<html><head><meta charset="utf-8"></head><body>
<script>
const report = (value) => window.sorrelvane.invoke("report", { line: JSON.stringify(value) });
const settle = (promise) => promise.then((ok) => ({ ok }), (error) => ({ error }));
(async () => {
  let resultArrived;
  const lastEvent = new Promise((resolve) => { resultArrived = resolve; });
  for (const name of ["sv-state", "sv-note", "sv-result"])
    await window.sorrelvane.listen(name, (event) => report({ event }).then(() => name == "sv-result" && resultArrived()));
  const unlisten = await window.sorrelvane.listen("sv-state", () => report("unlistened handler ran"));
  unlisten();
  // [command, args, how the report names the args when they cannot be JSON]
  const calls = [
    ["get_tone"], ["set_tone", { tone: "code" }], ["get_tone"],
    ["set_tone", {}], ["set_tone", { tone: 5 }], ["set_tone"], ["get_tone"],
    ["launch_missiles", {}],
    ["set_tone", { tone: "a".repeat(65) }, "65 characters"], ["set_tone", { tone: "x\ud800" }, "lone surrogate"],
    ["set_tone", { ["\udc00"]: "code" }, "lone surrogate key"], ["set_tone", { tone: 1n }, "big integer"],
    ["get_tone"],
  ];
  for (const [command, args, named] of calls)
    await report({ command, args: named ?? args ?? null, answer: await settle(window.sorrelvane.invoke(command, args)) });
  await report("ready");
  await lastEvent;
  location.href = "https://example.invalid/";
  setTimeout(() => report({ location: location.href }), 300);
})();
</script></body></html>)HTML";

// The program's configuration with another page in the pill.
platform::ShellConfig with_pill_page(std::string_view page) {
  auto config = sorrelvane_shell_config();
  // Only the pill's own page is swapped; the other assets and the rest of the configuration stay
  // as the program has them.
  for (auto& asset : config.assets)
    if (asset.path == "/index.html") asset.bytes = {reinterpret_cast<const unsigned char*>(page.data()), page.size()};
  return config;
}

// Events sent from a worker thread, as the dictation controller sends them.
void emit_from_worker(platform::Shell& shell) {
  // Detached, so the command handler that calls this can return at once and the page gets its
  // reply. The shell has to outlive the thread.
  std::thread([&shell] {
    // Payloads are JSON text, so a string carries its own quotes inside the raw literal.
    shell.emit("sv-state", R"("recording")");
    shell.emit("sv-note", R"("Too short — hold while you speak.")");
    // Characters that would go wrong if the payload were put into a script unescaped: a closing
    // script tag, the line separator U+2028, a backslash and a quote, beside text outside ASCII.
    shell.emit("sv-result", nlohmann::json("“naïve” </script> \u2028 \\ '").dump());
  }).detach();
}

int run_bridge_probe() {
  static AppState state(load_settings().tone.value_or(DEFAULT_TONE));
  auto context = platform::build_shell_context(with_pill_page(PROBE_PAGE));
  if (!context) return std::fprintf(stderr, "probe: %s\n", context.error().message.c_str()), 2;
  platform::Shell* running = nullptr;
  platform::ShellSetup setup{
      .on_command = [&running](std::string_view name, const nlohmann::json& args) -> platform::CommandReply {
        // report belongs to the probe. Other names go to the program's own handler, so the answers
        // reported are the real ones.
        if (name != "report") return handle_page_command(state, name, args);
        std::printf("%s\n", args.value("line", "").c_str());
        // Output to a pipe is buffered in blocks, so without the flush a reader waiting for a line
        // might not see it until much later.
        std::fflush(stdout);
        // The line is itself JSON, so the word comes with its quotes. The page sends it after its
        // listeners are registered and its calls answered, so no event is sent too early to be
        // heard.
        if (args.value("line", "") == "\"ready\"") emit_from_worker(*running);
        return Result<nlohmann::json>(nullptr);
      },
      .on_start = [&running](platform::Shell& shell) -> Result<void> {
        running = &shell;
        return {};
      },
  };
  auto ran = platform::run_shell(std::move(context).value(), std::move(setup));
  // The shell's own exit code is passed on; 2 marks a probe that could not build or run it.
  if (ran) return ran.value();
  std::fprintf(stderr, "probe: %s\n", ran.error().message.c_str());
  return 2;
}

// Appended to the real page: reports, two frames after every event or click
// (so layout and paint are done), the state shown, the window's height, the
// tone button's box and every text that does not fit its box or the window.
constexpr char SCREEN_REPORTER[] = R"HTML(<script>
(function () {
  function clipped() {
    return Array.from(document.querySelectorAll("body *")).filter(function (e) {
      if (e.offsetParent === null) return false;
      if (!Array.from(e.childNodes).some(function (n) { return n.nodeType === 3 && n.textContent.trim(); })) return false;
      var r = e.getBoundingClientRect();
      return e.scrollWidth > e.clientWidth + 1 || e.scrollHeight > e.clientHeight + 1 ||
             r.left < 0 || r.top < 0 || r.right > innerWidth || r.bottom > innerHeight;
    }).map(function (e) { return e.id || e.textContent; });
  }
  function report(why) {
    requestAnimationFrame(function () { requestAnimationFrame(function () {
      var tone = document.getElementById("tone").getBoundingClientRect();
      var options = Array.from(document.querySelectorAll("#tone-list li")).map(function (o) {
        var r = o.getBoundingClientRect();
        return [o.dataset.value, Math.round(r.left + r.width / 2), Math.round(r.top + r.height / 2)];
      });
      window.sorrelvane.invoke("report", { line: JSON.stringify({
        why: why, state: document.getElementById("state").textContent,
        detail: document.getElementById("detail").textContent, height: innerHeight,
        opaque: document.documentElement.classList.contains("opaque"),
        dark: matchMedia("(prefers-color-scheme: dark)").matches,
        listOpen: !document.getElementById("tone-list").hidden,
        tone: [Math.round(tone.left + tone.width / 2), Math.round(tone.top + tone.height / 2)],
        options: options, clipped: clipped() }) });
    }); });
  }
  matchMedia("(prefers-color-scheme: dark)").addEventListener("change", function () { report("scheme"); });
  ["sv-state", "sv-note", "sv-result", "sv-download", "sv-uncleaned", "sv-hotkey", "sv-level"].forEach(function (name) {
    window.sorrelvane.listen(name, function () { report(name); });
  });
  document.addEventListener("click", function () { setTimeout(function () { report("click"); }, 50); });
  window.addEventListener("resize", function () { report("resize"); });
  report("load");
})();
</script>)HTML";

std::string page_with_reporter() {
  // Built from pointer and length, so the embedded bytes need no terminating zero.
  std::string page(reinterpret_cast<const char*>(sorrelvane_index_html), sorrelvane_index_html_size);
  // Goes before the last closing body tag, so the page's elements exist when the reporter runs,
  // and the same text earlier in a script is passed over. A page without the tag makes insert
  // throw std::out_of_range, since rfind then gives npos.
  page.insert(page.rfind("</body>"), SCREEN_REPORTER);
  return page;
}

// fgets blocks until a line comes, which on the calling thread would stall the window. The loop
// ends with the input; until then the detached thread uses shell, which has to stay alive.
void broadcast_stdin_lines(platform::Shell& shell) {
  std::thread([&shell] {
    char line[65536];
    while (std::fgets(line, sizeof line, stdin)) {
      std::string text(line);
      if (!text.empty() && text.back() == '\n') text.pop_back();
      // Split at the first space only, so the JSON may contain spaces itself: the line sv-note
      // "Too short" gives the event sv-note and the payload "Too short" with its quotes. A line
      // without a space is ignored.
      auto space = text.find(' ');
      if (space != std::string::npos) shell.emit(text.substr(0, space), text.substr(space + 1));
    }
  }).detach();
}

int run_screens_probe() {
  static AppState state(load_settings().tone.value_or(DEFAULT_TONE));
  // Static, so the bytes handed on by pointer and length remain valid for as long as the shell may
  // read them.
  static const std::string page = page_with_reporter();
  auto context = platform::build_shell_context(with_pill_page(page));
  if (!context) return std::fprintf(stderr, "probe: %s\n", context.error().message.c_str()), 2;
  // Static, so the lambdas below can use it without capturing it. It is null until on_start has
  // run, which the command handler checks.
  static platform::Shell* running = nullptr;
  platform::ShellSetup setup{
      .on_command = [](std::string_view name, const nlohmann::json& args) -> platform::CommandReply {
        if (name == "report") {
          std::printf("%s\n", args.value("line", "").c_str());
          std::fflush(stdout);
          return Result<nlohmann::json>(nullptr);
        }
        // An empty reply means the name is not one of these commands, and only then is it offered
        // to the pill's commands, which need the window.
        if (auto reply = handle_page_command(state, name, args)) return reply;
        return running ? handle_pill_command(running->window(PILL_WINDOW), name, args) : std::nullopt;
      },
      .on_start = [](platform::Shell& shell) -> Result<void> {
        running = &shell;
        // Placed before the reader starts, so no broadcast event is shown in a window that has yet
        // to be put in its place.
        place_pill(shell.window(PILL_WINDOW));
        broadcast_stdin_lines(shell);
        return {};
      },
  };
  auto ran = platform::run_shell(std::move(context).value(), std::move(setup));
  if (ran) return ran.value();
  std::fprintf(stderr, "probe: %s\n", ran.error().message.c_str());
  return 2;
}

// Refuses whatever chord it is given, so start-up meets a taken key without another program having
// to hold one. The message names the chord that was asked for.
struct TakenHotkey : platform::GlobalHotkey {
  Result<void> register_chord(const platform::Chord& chord, std::function<void(platform::KeyState)>) override {
    return make_error("hot key: " + platform::chord_label(chord) + " is already registered by another application");
  }
};

}  // namespace
}  // namespace sorrelvane

int main(int argc, char** argv) {
  using namespace sorrelvane;
  // Exactly one argument is accepted: none, an extra one or an unknown word falls through to the
  // usage line and exit code 2.
  if (argc == 2 && std::strcmp(argv[1], "bridge") == 0) return run_bridge_probe();
  if (argc == 2 && std::strcmp(argv[1], "screens") == 0) return run_screens_probe();
  if (argc == 2 && std::strcmp(argv[1], "refuse-hotkey") == 0) {
    // Static, so the pointer passed to the start-up stays valid until the process ends.
    static TakenHotkey hotkey;
    return run_sorrelvane({.hotkey = &hotkey, .chord = std::nullopt});
  }
  std::fprintf(stderr, "usage: pill_probe bridge|refuse-hotkey|screens\n");
  return 2;
}
