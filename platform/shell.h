// The desktop web-view shell: windows built from an embedded configuration,
// each serving an embedded page, a script bridge for the pages, event
// broadcast, a tray icon, and a single hop to the UI thread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "platform/events.h"

namespace sorrelvane::platform {

struct PhysicalSize {
  int32_t width = 0;
  int32_t height = 0;
  bool operator==(const PhysicalSize&) const = default;
};

struct PhysicalPosition {
  int32_t x = 0;
  int32_t y = 0;
  bool operator==(const PhysicalPosition&) const = default;
};

// One monitor: its name (the connector, as "HDMI-1", where the window system
// tells it, else the model), and its area in move_to's coordinates.
struct Monitor {
  std::string name;
  PhysicalPosition origin;
  PhysicalSize size;
  bool operator==(const Monitor&) const = default;
};

// Window operations; called on the UI thread.
class Window {
 public:
  virtual ~Window() = default;
  virtual Result<bool> is_visible() = 0;
  // Shows the window; one that takes the focus (WindowConfig::focus) is
  // raised and focused, any other shows without taking it.
  virtual Result<void> show() = 0;
  virtual Result<void> hide() = 0;
  virtual Result<PhysicalSize> size() = 0;
  // The primary monitor's full size; nothing when there is no monitor.
  virtual Result<std::optional<PhysicalSize>> primary_monitor_size() = 0;
  // Screen coordinates with the primary monitor's top-left corner as origin.
  virtual Result<void> move_to(PhysicalPosition position) = 0;
  // Every monitor, the primary one first.
  virtual Result<std::vector<Monitor>> monitors() = 0;
  // The window's top-left corner now, as move_to places it.
  virtual Result<PhysicalPosition> position() = 0;
  // Lets the user move the window with the pointer while the left button,
  // just pressed on it, stays down (the window manager's move where there is
  // one). `moved` runs once on the UI thread after the button is released,
  // when the window has moved. An error where the window cannot be moved by
  // the user (a layer surface, which the compositor places).
  virtual Result<void> begin_user_move(std::function<void()> moved) = 0;
  // Physical pixels per logical (page) pixel.
  virtual int scale_factor() = 0;
  // Moves and resizes in one step, so the window never shows at a mix of
  // its old and new frame. Physical pixels, placed as move_to.
  virtual Result<void> set_bounds(PhysicalPosition position, PhysicalSize size) = 0;
  // For a control of the page that needs the keys for a moment: takes the
  // keyboard focus, and later gives it back to the window that had it.
  virtual Result<void> take_focus() = 0;
  virtual Result<void> return_focus() = 0;
};

// ---- Embedded configuration --------------------------------------------

struct ProductIdentity {
  std::string version;
  std::string identifier;  // reverse-DNS: "com.sorrelvane.desktop"
};

// A file the shell serves to its window from the application's own origin.
struct Asset {
  std::string path;  // "/index.html"
  std::string mime_type;
  std::span<const unsigned char> bytes;
};

struct WindowConfig {
  std::string label;
  std::string page;  // an asset path without the leading "/"
  std::string title;
  int width = 0;  // logical pixels
  int height = 0;
  // Shown at start. A window hidden at start loads its page when first shown.
  bool visible = true;
  // true: focused once mapped; false: never takes the keyboard focus, not
  // when mapped, shown again or clicked (pop-ups of the page still work).
  bool focus = true;
  bool decorations = true;
  bool transparent = false;  // window and web view draw no background
  bool shadow = true;
  bool always_on_top = false;
  bool resizable = true;
  bool skip_taskbar = false;
  // Placed on ShellSetup::surface, the pill's (a layer surface on Wayland);
  // otherwise a normal window.
  bool pill_surface = false;
  // Closing it hides it; closing any other window ends the application.
  bool close_hides = false;
};

struct ShellConfig {
  ProductIdentity identity;
  std::vector<WindowConfig> windows;  // at least one; the first is the main window
  std::vector<Asset> assets;
  std::span<const unsigned char> icon_png;  // the application icon
};

// ---- Tray ----------------------------------------------------------------

struct MenuEntry {
  // Radio: one of a group of choices, shown with a radio mark; the menu is
  // rebuilt by its owner after a choice, so the mark follows the saved state.
  // Submenu: a label opening the entries in `children`.
  enum class Kind { Item, Check, Radio, Separator, Submenu };
  Kind kind = Kind::Item;
  std::string id;
  std::string label;
  bool checked = false;  // check and radio items; a check item flips on every click
  bool enabled = true;
  std::vector<MenuEntry> children;  // submenus only

  static MenuEntry item(std::string id, std::string label) { return make(Kind::Item, std::move(id), std::move(label)); }
  static MenuEntry check(std::string id, std::string label, bool checked) {
    auto entry = make(Kind::Check, std::move(id), std::move(label));
    entry.checked = checked;
    return entry;
  }
  static MenuEntry radio(std::string id, std::string label, bool checked) {
    auto entry = make(Kind::Radio, std::move(id), std::move(label));
    entry.checked = checked;
    return entry;
  }
  static MenuEntry separator() { return make(Kind::Separator, "", ""); }
  static MenuEntry submenu(std::string label, std::vector<MenuEntry> children) {
    auto entry = make(Kind::Submenu, "", std::move(label));
    entry.children = std::move(children);
    return entry;
  }

 private:
  static MenuEntry make(Kind kind, std::string id, std::string label) {
    MenuEntry entry;
    entry.kind = kind;
    entry.id = std::move(id);
    entry.label = std::move(label);
    return entry;
  }
};

// The tray icon's looks: recording shows while the microphone is open.
enum class TrayIcon { Idle, Recording };

struct TrayConfig {
  std::string id;
  std::string tooltip;
  std::vector<MenuEntry> menu;  // top to bottom
  // Called on the UI thread with the id of the chosen entry.
  std::function<void(const std::string& id)> on_menu_event;
  // Called on the UI thread when the icon itself is clicked (a host's
  // primary action).
  std::function<void()> on_activate;
};

// ---- The running shell -----------------------------------------------------

class Shell : public EventSink {
 public:
  // Queues fn to run on the UI thread after everything queued before it.
  // Callable from any thread, the UI thread included.
  virtual void dispatch(std::function<void()> fn) = 0;
  // Leaves the event loop once pending replies are sent; run_shell then
  // returns the status. UI thread.
  virtual void exit(int code) = 0;
  // The window with that label, or nullptr. UI thread; the window lives as
  // long as the shell.
  virtual Window* window(std::string_view label) = 0;
  // Shows a tray icon with the application icon; it lives as long as the
  // shell. UI thread.
  virtual Result<void> create_tray(TrayConfig config) = 0;
  // Replaces the whole menu of the tray icon, keeping its menu handler. UI
  // thread; an error when there is no tray.
  virtual Result<void> set_tray_menu(std::vector<MenuEntry> menu) = 0;
  // The text hosts show for the icon (a tooltip or title). UI thread.
  virtual Result<void> set_tray_title(const std::string& title) = 0;
  // Switches the icon's look. UI thread; an error when there is no tray.
  virtual Result<void> set_tray_icon(TrayIcon icon) = 0;
};

// A page command's answer: a JSON result or an error, or nothing when the
// command is not one the handler knows (the shell rejects it as not handled).
using CommandReply = std::optional<Result<nlohmann::json>>;
// Runs on the UI thread with the command name and its argument object.
using CommandHandler = std::function<CommandReply(std::string_view name, const nlohmann::json& args)>;
// Runs once on the UI thread when the event loop starts; an error stops the shell.
using StartupHook = std::function<Result<void>(Shell& shell)>;

// How the window reaches the screen. A Wayland compositor lets a normal
// window neither place itself nor stay above the others, and gives it the
// focus when it maps; a layer surface on its overlay layer does all three as
// asked. An X11 window also serves a Wayland session through XWayland.
enum class PillSurface { X11Window, WaylandLayer };

// Whether this build, in this environment, can show its window as a Wayland
// layer surface (where the compositor offers the layer shell).
bool can_show_layer_surface();

// What the program registers with the shell before running it.
struct ShellSetup {
  CommandHandler on_command;
  StartupHook on_start;
  PillSurface surface = PillSurface::X11Window;
};

// The embedded configuration checked and prepared (icon decoded, every
// window's page found).
// Building it touches no UI, so it may happen on any thread.
class ShellContext {
 public:
  virtual ~ShellContext() = default;
};

Result<std::unique_ptr<ShellContext>> build_shell_context(ShellConfig config);

// Runs the shell on the calling thread (the main thread): creates the windows,
// runs the start-up hook, then the event loop until the application exits.
// Returns the status given to `exit`, or the reason the shell cannot start.
Result<int> run_shell(std::unique_ptr<ShellContext> context, ShellSetup setup);

}  // namespace sorrelvane::platform
