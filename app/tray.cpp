#include "app/tray.h"

#include <optional>
#include <string_view>
#include <vector>

#include "app/background_writes.h"
#include "app/cleanup_menu.h"
#include "app/cleanup_service.h"
#include "app/commands.h"
#include "app/microphone_menu.h"
#include "app/mode_menu.h"
#include "app/preferences.h"
#include "app/shell_config.h"
#include "app/windows.h"
#include "common/diagnostics.h"

namespace sorrelvane {
namespace {

bool login_item_enabled(platform::LoginItem& login_item) {
  auto enabled = login_item.is_enabled();
  return enabled && enabled.value();
}

// A window whose state cannot be read counts as shown: hiding it is the safe
// direction.
bool pill_shown(platform::Window* pill) {
  auto visible = pill ? pill->is_visible() : Result<bool>(true);
  return !visible || visible.value();
}

std::optional<size_t> recent_index(std::string_view digits) {
  if (digits.empty()) return std::nullopt;
  size_t index = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    index = index * 10 + static_cast<size_t>(c - '0');
  }
  return index;
}

// The full text, not the label, goes on the clipboard.
void copy_recent(const std::vector<std::string>& texts, platform::Clipboard* clipboard, std::string_view digits) {
  const auto index = recent_index(digits);
  if (!index || *index >= texts.size()) return;
  auto copied = clipboard ? clipboard->write_text(texts[*index]) : Result<void>(make_error("there is no clipboard"));
  if (!copied) report("copying a recent text: " + copied.error().message);
}

// The autostart entry is a file: written off the UI thread. The menu flipped
// the check mark when it was chosen, so it is left alone once written; after
// a failure the reason is told and `failed` puts the real state back.
void toggle_login_item(platform::LoginItem& login_item, std::function<void()> failed) {
  write_in_background([&login_item, failed = std::move(failed)] {
    auto done = login_item_enabled(login_item) ? login_item.disable() : login_item.enable();
    if (done) return;
    report(done.error().message);
    failed();
  });
}

void quit(LocalCleanupService* cleanup_service, platform::Shell& shell) {
  if (cleanup_service) cleanup_service->stop();
  shell.exit(0);
}

}  // namespace

Tray::Tray(TrayParts parts) : parts_(parts) {
  parts_.state.tray_changed.listen([this] { changed(); });
  parts_.hotkey.changed.listen([this] { changed(); });
}

Tray::~Tray() {
  parts_.state.tray_changed.listen(nullptr);
  parts_.hotkey.changed.listen(nullptr);
}

Result<void> Tray::create() {
  // Before the facts are read: a change from another thread meanwhile is
  // shown by a rebuild after this.
  created_ = true;
  TrayModel model = tray_model(facts());
  return parts_.shell.create_tray({
      .id = APP_IDENTIFIER,  // desktops keep the item's settings by it
      .tooltip = std::move(model.title),
      .menu = std::move(model.menu),
      .on_menu_event = [this](const std::string& id) { choose(id); },
      .on_activate = [this] { toggle_pill(); },  // as bars' left click does for most programs
  });
}

void Tray::choose(const std::string& id) {
  const std::string_view entry = id;
  if (entry == PILL_ENTRY) {
    toggle_pill();
  } else if (entry.starts_with(RECENT_ENTRY_PREFIX)) {
    copy_recent(parts_.state.copy_recent(), parts_.clipboard, entry.substr(RECENT_ENTRY_PREFIX.size()));
  } else if (entry == PASTE_KEPT_ENTRY) {
    if (!parts_.paste_kept_recording()) report("the last recording is kept: a dictation is under way");
  } else if (entry == WEB_APP_ENTRY) {
    open_web_app(parts_.state.copy_cleanup(), parts_.cleanup_service, parts_.shell);
  } else if (entry == PREFERENCES_ENTRY) {
    show_preferences(parts_.shell, "Preferences");
  } else if (entry == LOGIN_ENTRY) {
    toggle_login_item(parts_.login_item, [this] { changed(); });
  } else if (entry == QUIT_ENTRY) {
    parts_.quit_after_paste([cleanup_service = parts_.cleanup_service, &shell = parts_.shell] {
      quit(cleanup_service, shell);
    });
  } else if (entry.starts_with(HOTKEY_MENU_PREFIX)) {
    choose_hotkey(parts_.hotkey, parts_.shell, id.substr(HOTKEY_MENU_PREFIX.size()));
    changed();  // a refused chord changes nothing, but the menu moved its mark
  } else if (handle_cleanup_choice(parts_.state, entry)) {
    announce_tone(parts_.state, parts_.shell);  // the pill's list has "Off" too
  } else if (!handle_mode_choice(parts_.state, parts_.shell, entry)) {
    handle_microphone_choice(parts_.state, entry);
  }
}

void Tray::show_pill() {
  if (platform::Window* pill = parts_.shell.window(PILL_WINDOW)) (void)pill->show();
  remind_unbound_hotkey(parts_.hotkey, parts_.shell);
  changed();
}

void Tray::toggle_pill() {
  platform::Window* pill = parts_.shell.window(PILL_WINDOW);
  if (!pill) return;
  if (pill_shown(pill)) {
    (void)pill->hide();
    changed();
  } else {
    show_pill();
  }
}

// Until the icon is made there is nothing to rebuild: it is made with the
// state as it is then.
void Tray::changed() {
  if (!created_ || rebuild_queued_.exchange(true)) return;
  parts_.shell.dispatch([this] {
    rebuild_queued_ = false;
    rebuild();
  });
}

TrayFacts Tray::facts() {
  const auto& bound = parts_.hotkey.bound();
  return {
      .pill_shown = pill_shown(parts_.shell.window(PILL_WINDOW)),
      .recent = parts_.state.copy_recent(),
      .recording_kept = parts_.state.recording_kept(),
      .starts_at_login = login_item_enabled(parts_.login_item),
      .chord = parts_.hotkey.label(),
      .bound = bound ? std::optional(platform::chord_label(*bound)) : std::nullopt,
      .compositor_key_heard = parts_.hotkey.compositor_owns_key()
                                  ? std::optional(parts_.hotkey.compositor_key_heard())
                                  : std::nullopt,
      .mode = parts_.state.key_mode(),
      .microphone = parts_.state.copy_microphone(),
      .input_sources = parts_.state.input_sources(),
      .default_microphone = parts_.state.default_input_source().description,
      .cleanup = parts_.state.copy_cleanup(),
      .cleanup_override = cleanup_api_override(),
  };
}

// Once the host has gone there is no menu to replace: the next rebuild shows
// the state then.
void Tray::rebuild() {
  TrayModel model = tray_model(facts());
  (void)parts_.shell.set_tray_menu(std::move(model.menu));
  (void)parts_.shell.set_tray_title(model.title);
}

}  // namespace sorrelvane
