// A test program over the real shell, for what the production binary cannot
// show from outside:
//   pill_probe bridge          the pill window with a probe page that drives
//                              the script bridge and reports every answer
//                              and event as one JSON line on stdout
//   pill_probe refuse-hotkey   the whole start-up with a hot key that is
//                              already taken
#include <cstdio>
#include <cstring>
#include <thread>

#include "app/commands.h"
#include "app/settings.h"
#include "app/shell_config.h"
#include "app/startup.h"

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

// Events sent from a worker thread, as the dictation controller sends them.
void emit_from_worker(platform::Shell& shell) {
  std::thread([&shell] {
    shell.emit("sv-state", R"("recording")");
    shell.emit("sv-note", R"("Too short — hold while you speak.")");
    shell.emit("sv-result", nlohmann::json("“naïve” </script> \u2028 \\ '").dump());
  }).detach();
}

int run_bridge_probe() {
  static AppState state({make_channel<AudioCommand>().first}, load_tone());
  auto config = sorrelvane_shell_config();
  config.assets = {{"/index.html", "text/html",
                    {reinterpret_cast<const unsigned char*>(PROBE_PAGE), std::strlen(PROBE_PAGE)}}};
  auto context = platform::build_shell_context(std::move(config));
  if (!context) return std::fprintf(stderr, "probe: %s\n", context.error().message.c_str()), 2;
  platform::Shell* running = nullptr;
  platform::ShellSetup setup{
      .on_command = [&running](std::string_view name, const nlohmann::json& args) -> platform::CommandReply {
        if (name != "report") return handle_page_command(state, name, args);
        std::printf("%s\n", args.value("line", "").c_str());
        std::fflush(stdout);
        if (args.value("line", "") == "\"ready\"") emit_from_worker(*running);
        return Result<nlohmann::json>(nullptr);
      },
      .on_start = [&running](platform::Shell& shell) -> Result<void> {
        running = &shell;
        return {};
      },
  };
  auto failure = platform::run_shell(std::move(context).value(), std::move(setup));
  std::fprintf(stderr, "probe: %s\n", failure.message.c_str());
  return 2;
}

struct TakenHotkey : platform::GlobalHotkey {
  Result<void> register_chord(const platform::Chord& chord, std::function<void(platform::KeyState)>) override {
    return make_error("hot key: " + platform::chord_label(chord) + " is already registered by another application");
  }
};

}  // namespace
}  // namespace sorrelvane

int main(int argc, char** argv) {
  using namespace sorrelvane;
  if (argc == 2 && std::strcmp(argv[1], "bridge") == 0) return run_bridge_probe();
  if (argc == 2 && std::strcmp(argv[1], "refuse-hotkey") == 0) {
    static TakenHotkey hotkey;
    return run_sorrelvane({.hotkey = &hotkey, .chord = std::nullopt});
  }
  std::fprintf(stderr, "usage: pill_probe bridge|refuse-hotkey\n");
  return 2;
}
