// Test doubles for the shell's platform interfaces.
#pragma once

#include <functional>
#include <optional>
#include <utility>
#include <string>
#include <vector>

#include "platform/hotkey.h"
#include "platform/login_item.h"
#include "platform/shell.h"

namespace sorrelvane {

// Answers come from fields a test sets beforehand, and requests land in fields it reads
// afterwards. The two sides are only partly joined: show and hide change what is_visible() answers
// and set_bounds changes what size() answers, but neither move_to nor set_bounds changes
// position(), which stays at now.
struct FakeWindow : platform::Window {
  bool visible = true;
  bool visibility_fails = false;
  // Empty makes size() fail. An empty monitor below is a different case: primary_monitor_size()
  // then succeeds with nothing, and only monitor_fails turns it into an error.
  std::optional<platform::PhysicalSize> window_size = platform::PhysicalSize{720, 152};
  std::optional<platform::PhysicalSize> monitor = platform::PhysicalSize{2880, 1800};
  // Fails primary_monitor_size() and monitors() together.
  bool monitor_fails = false;
  std::vector<platform::PhysicalPosition> moves;

  Result<bool> is_visible() override {
    if (visibility_fails) return make_error("visibility");
    return visible;
  }
  const char* show_refusal = nullptr;  // show fails with this
  Result<void> show() override {
    if (show_refusal) return make_error(show_refusal);
    // The comma sets the flag and then yields the success value. A refusal has returned before
    // this, so visible keeps its old value.
    return visible = true, Result<void>();
  }
  Result<void> hide() override { return visible = false, Result<void>(); }
  Result<platform::PhysicalSize> size() override {
    if (!window_size) return make_error("size");
    return *window_size;
  }
  Result<std::optional<platform::PhysicalSize>> primary_monitor_size() override {
    if (monitor_fails) return make_error("monitor");
    return monitor;
  }
  Result<void> move_to(platform::PhysicalPosition position) override {
    moves.push_back(position);
    return {};
  }
  // Independent of monitor above: a test that changes the screen for code asking both ways has to
  // set both.
  std::vector<platform::Monitor> monitor_list{{"HDMI-1", {0, 0}, {2880, 1800}}};
  Result<std::vector<platform::Monitor>> monitors() override {
    if (monitor_fails) return make_error("monitor");
    return monitor_list;
  }
  platform::PhysicalPosition now{1080, 1584};
  Result<platform::PhysicalPosition> position() override { return now; }
  std::function<void()> on_moved;  // the move a test ends by calling it
  Result<void> begin_user_move(std::function<void()> moved) override {
    on_moved = std::move(moved);
    return {};
  }
  int scale = 2;
  std::vector<std::pair<platform::PhysicalPosition, platform::PhysicalSize>> bounds;
  // One list for both calls, so a test can check their order as well as their number.
  std::vector<std::string> focus_calls;
  int scale_factor() override { return scale; }
  Result<void> set_bounds(platform::PhysicalPosition position, platform::PhysicalSize size) override {
    bounds.emplace_back(position, size);
    // Keeps a later size() in step with the bounds just set, even where window_size was empty
    // before.
    window_size = size;
    return {};
  }
  Result<void> take_focus() override { return focus_calls.push_back("take"), Result<void>(); }
  Result<void> return_focus() override { return focus_calls.push_back("return"), Result<void>(); }
};

struct FakeShell : platform::Shell {
  // Borrowed pointers, null until a test sets them; window() then answers nullptr, just as it does
  // for an unknown label.
  FakeWindow* pill = nullptr;
  FakeWindow* settings = nullptr;
  // Empty until create_tray. The setters below check it first, so code that updates the tray too
  // early gets an error instead of a silent success.
  std::optional<platform::TrayConfig> tray;
  std::optional<int> exit_code;
  std::vector<std::pair<std::string, std::string>> events;  // name, JSON payload

  // Runs fn at once, on the calling thread.
  void dispatch(std::function<void()> fn) override { fn(); }
  // The real shell ends the process; the double records the request.
  void exit(int code) override { exit_code = code; }
  platform::Window* window(std::string_view label) override {
    return label == "pill" ? pill : label == "settings" ? settings : nullptr;
  }
  Result<void> create_tray(platform::TrayConfig config) override {
    tray = std::move(config);
    return {};
  }
  Result<void> set_tray_menu(std::vector<platform::MenuEntry> menu) override {
    if (!tray) return make_error("tray: not created");
    tray->menu = std::move(menu);
    return {};
  }
  Result<void> set_tray_title(const std::string& title) override {
    if (!tray) return make_error("tray: not created");
    // The title ends up in the config's tooltip, so that is where a test reads the latest one.
    tray->tooltip = title;
    return {};
  }
  Result<void> set_tray_icon(platform::TrayIcon icon) override {
    if (!tray) return make_error("tray: not created");
    tray_icon = icon;
    return {};
  }
  // Kept outside tray, so create_tray leaves it alone and it stays Idle until a set_tray_icon
  // succeeds.
  platform::TrayIcon tray_icon = platform::TrayIcon::Idle;
  void emit(std::string_view event, std::string_view payload) override { events.emplace_back(event, payload); }
};

// Binds whatever is not in `taken`; remembers the bound chord's label.
struct FakeHotkey : platform::GlobalHotkey {
  // Labels spelled as platform::chord_label writes them, since the comparison is by text.
  std::vector<std::string> taken;
  std::vector<std::string> bound;  // every successful registration, in order
  std::function<void(platform::KeyState)> handler;
  std::function<void(const std::string&)> describe;  // what a desktop that picks the trigger calls

  void on_trigger_described(std::function<void(const std::string&)> on_trigger) override {
    describe = std::move(on_trigger);
  }
  Result<void> register_chord(const platform::Chord& chord, std::function<void(platform::KeyState)> on_edge) override {
    const std::string label = platform::chord_label(chord);
    for (const auto& held : taken)
      if (held == label) return make_error("hot key: " + label + " is taken by another application");
    // Reached only on success: a refused chord leaves the earlier handler in place, and a later
    // success replaces it.
    bound.push_back(label);
    handler = std::move(on_edge);
    return {};
  }
};

// enable and disable only record the call. They leave enabled as it is, so is_enabled() keeps
// answering what the test set.
struct FakeLoginItem : platform::LoginItem {
  std::optional<bool> enabled = false;  // nothing: the state cannot be read
  std::vector<std::string> calls;
  const char* refusal = nullptr;  // enable fails with this

  Result<bool> is_enabled() override {
    if (!enabled) return make_error("login item: unreadable");
    return *enabled;
  }
  Result<void> enable() override {
    // Recorded ahead of the refusal, so a test sees the attempt even when it fails.
    calls.push_back("enable");
    if (refusal) return make_error(refusal);
    return {};
  }
  Result<void> disable() override { return calls.push_back("disable"), Result<void>(); }
};

}  // namespace sorrelvane
