// The tray icon "main": it shows tray_model() of the state it follows and
// does what its entries say. It listens to AppState's and the hot key's
// change notices, so it is rebuilt from here whenever what it shows changes.
#pragma once

#include <atomic>
#include <functional>
#include <string>

#include "app/app_state.h"
#include "app/hotkey_binding.h"
#include "app/tray_model.h"
#include "platform/clipboard.h"
#include "platform/login_item.h"
#include "platform/shell.h"

namespace sorrelvane {

class LocalCleanupService;

// What the tray reads and acts on; each lives longer than the tray.
struct TrayParts {
  AppState& state;
  HotkeyBinding& hotkey;
  platform::LoginItem& login_item;
  platform::Shell& shell;
  // For the "Recent" entries; none: choosing one says so.
  platform::Clipboard* clipboard = nullptr;
  // For Open Web App and Quit; none: there is no local service.
  LocalCleanupService* cleanup_service = nullptr;
  // Paste last recording: whether its paste started (not while a dictation runs).
  std::function<bool()> paste_kept_recording = [] { return false; };
  // Quit: runs the quit at once, or once the paste under way has ended.
  std::function<void(std::function<void()>)> quit_after_paste = [](const std::function<void()>& quit) { quit(); };
};

class Tray {
 public:
  // Listens from now on; made on the UI thread before the dictation runs.
  explicit Tray(TrayParts parts);
  ~Tray();
  Tray(const Tray&) = delete;
  Tray& operator=(const Tray&) = delete;

  // Shows the icon with the menu as the state reads now. UI thread.
  Result<void> create();
  // What a chosen entry does. UI thread.
  void choose(const std::string& id);
  // Shows the pill (a second start asks for it), reminding why no chord
  // works while none is bound. UI thread.
  void show_pill();
  // Something the tray shows changed: the menu and title are rebuilt on the
  // UI thread, once for changes that come together. Any thread.
  void changed();

 private:
  TrayFacts facts();
  void toggle_pill();
  void rebuild();

  TrayParts parts_;
  std::atomic<bool> created_{false};
  std::atomic<bool> rebuild_queued_{false};
};

}  // namespace sorrelvane
