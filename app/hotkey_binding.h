// The dictation chord: which one is chosen (this run's, the saved one or
// Alt+Space), whether it is bound, and choosing another from the tray.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "app/change_notice.h"
#include "dictation/key_mode.h"
#include "platform/events.h"
#include "platform/hotkey.h"
#include "platform/shell.h"

namespace sorrelvane {

inline constexpr const char* DEFAULT_CHORD = "Alt+Space";
// The key that dictates in every window where the compositor owns it.
inline constexpr const char* COMPOSITOR_KEY = "your compositor's key";
inline constexpr std::string_view HOTKEY_MENU_PREFIX = "hotkey:";

// The chord to bind first: the one given for this run, else the saved one
// ("hotkey" in the settings), else Alt+Space. A value that cannot be used is
// named in one line on standard error, and the next in that order is used.
platform::Chord starting_chord(const std::optional<std::string>& given, const std::optional<std::string>& saved);

// The chord bound on the global hot-key facility, with the handler all its
// edges go to. UI thread.
class HotkeyBinding {
 public:
  HotkeyBinding(platform::GlobalHotkey& facility, platform::Chord wanted,
                std::function<void(platform::KeyState)> on_edge)
      : facility_(facility), wanted_(std::move(wanted)), on_edge_(std::move(on_edge)) {}

  // Raised after the chord or the trigger named changed.
  ChangeNotice changed;

  // Binds the chord in place of the bound one, which stays bound when this
  // one is refused.
  Result<void> bind(const platform::Chord& chord);
  // Nothing while no chord is bound (the first was refused).
  const std::optional<platform::Chord>& bound() const { return bound_; }
  // The chord last asked for: the bound one unless a refusal left none bound.
  const platform::Chord& wanted() const { return wanted_; }
  // The keys the user is told to hold: those the desktop reports, where it
  // decides them; else the bound chord, else the one wanted.
  std::string label() const {
    return desktop_trigger_.empty() ? platform::chord_label(bound_.value_or(wanted_)) : desktop_trigger_;
  }
  // The keys that dictate now: as label() names them while a chord is bound;
  // none while none is.
  // Where the compositor owns the key, the one the user bound to the verbs
  // once a press has come through one, and none before.
  std::optional<std::string> working_label() const {
    if (compositor_owns_key_) return compositor_key_heard_ ? std::optional<std::string>(COMPOSITOR_KEY) : std::nullopt;
    return bound_ ? std::optional(label()) : std::nullopt;
  }
  // On Wayland without the shortcuts portal the chord bound here reaches at
  // most X11 windows: the key that works everywhere is the compositor's
  // binding of the verbs, known to exist once a press came through one.
  void follow_compositor_key(bool press_heard) {
    compositor_owns_key_ = true;
    compositor_key_heard_ = press_heard;
    changed.raise();
  }
  bool compositor_owns_key() const { return compositor_owns_key_; }
  bool compositor_key_heard() const { return compositor_key_heard_; }
  // The trigger the desktop reports for the binding; empty when it names none.
  void set_desktop_trigger(std::string trigger) {
    desktop_trigger_ = std::move(trigger);
    changed.raise();
  }
  platform::GlobalHotkey& facility() { return facility_; }

 private:
  platform::GlobalHotkey& facility_;
  platform::Chord wanted_;
  std::optional<platform::Chord> bound_;
  std::string desktop_trigger_;
  bool compositor_owns_key_ = false;
  bool compositor_key_heard_ = false;
  std::function<void(platform::KeyState)> on_edge_;
};

// "Alt+Space is taken — pick another in the tray's Hot Key menu."
std::string hotkey_taken_note(const std::string& label);

// A chord refused from the tray: "Ctrl+Alt+Space is taken — Alt+Space still
// works.", or the taken note while no chord works.
std::string refused_chord_note(const std::string& refused, const std::optional<std::string>& working);

// Binds the wanted chord at start, and from then on names on the pill and
// the tray the trigger the desktop reports, where it decides it. A refusal
// does not stop the program: it goes to standard error, and the pill shows
// it once the page asks for the chord.
void bind_starting_chord(HotkeyBinding& hotkey, platform::EventSink& page);

// Tells the page which key works now, and ("sv-key-owner") when the
// compositor owns it, so that its idle hint names no chord that is not bound.
void announce_chord(const HotkeyBinding& hotkey, platform::EventSink& page);

// A chord chosen by its label: bound, saved and announced to the page
// ("sv-hotkey"). A label that is no chord, or a chord refused, changes
// nothing; the refusal's message is refused_chord_note's.
Result<void> bind_chosen_chord(HotkeyBinding& hotkey, platform::EventSink& page, const std::string& label);

// The tray's choice of chord, as bind_chosen_chord; a refused one is shown on
// the pill, with the keys that still work.
void choose_hotkey(HotkeyBinding& hotkey, platform::EventSink& page, const std::string& label);

// The "Hot Key" submenu: a few common chords and the current one (the
// binding's label), the bound one marked; none while none is bound.
platform::MenuEntry hotkey_menu(const std::string& current, const std::optional<std::string>& bound);

// The tray's title, naming the chord and how it is used, or saying that none
// works.
std::string hotkey_tray_title(const std::string& current, bool bound, KeyMode mode);

// Tells the pill again why no chord works, while none is bound.
void remind_unbound_hotkey(const HotkeyBinding& hotkey, platform::EventSink& page);

// "get_hotkey": the working chord's label, or null while no chord is bound
// ("sv-hotkey" carries the same). Not handled for any other name.
platform::CommandReply handle_hotkey_command(const HotkeyBinding& hotkey, platform::EventSink& page,
                                             std::string_view name);

}  // namespace sorrelvane
