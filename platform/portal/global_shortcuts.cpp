// The hot key through the GlobalShortcuts portal. The desktop, not the
// program, owns the binding: the chord is only the preferred trigger, and the
// user may assign another in the desktop's settings, which the portal
// reports and the pill then names.
#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <utility>

#include "common/diagnostics.h"
#include "platform/gtk/ui_thread.h"
#include "platform/portal/backend.h"
#include "platform/portal/link.h"
#include "platform/portal/shortcut_hold.h"

namespace sorrelvane::portal {
namespace {

using platform::KeyState;

constexpr const char* TAG = "hot key: ";
constexpr const char* INTERFACE = "GlobalShortcuts";
constexpr const char* SHORTCUT_ID = "dictate";
constexpr const char* SHORTCUT_DESCRIPTION = "Dictate (hold while speaking)";
// GNOME answers a stored binding within milliseconds, and any portal answers
// within a second on a busy machine: one that takes longer is waiting on its
// "Add Keyboard Shortcuts" dialog.
constexpr auto DIALOG_SHOWN_AFTER = std::chrono::milliseconds(1500);
// The same session token on every run: KDE files the binding under it, so
// a trigger the user assigned there is found again at the next start.
constexpr const char* SESSION_TOKEN = "sorrelvane_dictation";
// How long after Deactivated a hand may still be on the chord's modifiers.
constexpr auto MODIFIERS_LEFT_AFTER = std::chrono::milliseconds(200);

// The shortcut's state as its edges left it: held, or the steady-clock time
// of the last Deactivated (0: never held).
std::atomic<bool> shortcut_held{false};
std::atomic<std::chrono::steady_clock::rep> shortcut_let_go_at{0};

constexpr std::pair<platform::Modifier, const char*> TRIGGER_MODIFIERS[] = {
    {platform::Ctrl, "CTRL"}, {platform::Alt, "ALT"}, {platform::Shift, "SHIFT"}, {platform::Super, "LOGO"}};

// a(sa{sv}): the one shortcut with its description and preferred trigger.
GVariant* shortcuts_variant(const std::string& trigger) {
  GVariantBuilder properties;
  g_variant_builder_init(&properties, G_VARIANT_TYPE("a{sv}"));
  g_variant_builder_add(&properties, "{sv}", "description", g_variant_new_string(SHORTCUT_DESCRIPTION));
  g_variant_builder_add(&properties, "{sv}", "preferred_trigger", g_variant_new_string(trigger.c_str()));
  GVariantBuilder shortcuts;
  g_variant_builder_init(&shortcuts, G_VARIANT_TYPE("a(sa{sv})"));
  g_variant_builder_add(&shortcuts, "(sa{sv})", SHORTCUT_ID, &properties);
  return g_variant_builder_end(&shortcuts);
}

// a{sv} with the request's handle_token alone.
GVariant* handle_options(const char* handle_token) {
  GVariantBuilder options;
  g_variant_builder_init(&options, G_VARIANT_TYPE("a{sv}"));
  g_variant_builder_add(&options, "{sv}", "handle_token", g_variant_new_string(handle_token));
  return g_variant_builder_end(&options);
}

// The trigger_description of our shortcut in an a(sa{sv}) list, if listed.
std::optional<std::string> described_trigger(GVariant* shortcuts) {
  GVariantIter iter;
  g_variant_iter_init(&iter, shortcuts);
  const char* id = nullptr;
  GVariant* properties = nullptr;
  std::optional<std::string> found;
  while (g_variant_iter_next(&iter, "(&s@a{sv})", &id, &properties)) {
    const char* description = nullptr;
    if (g_strcmp0(id, SHORTCUT_ID) == 0)
      found = g_variant_lookup(properties, "trigger_description", "&s", &description) ? description : "";
    g_variant_unref(properties);
  }
  return found;
}

// The shortcuts a request's results list, when they list them.
std::optional<std::string> described_trigger_in_results(GVariant* results) {
  portal::Variant shortcuts(g_variant_lookup_value(results, "shortcuts", G_VARIANT_TYPE("a(sa{sv})")));
  if (!shortcuts) return std::nullopt;
  return described_trigger(shortcuts.get());
}

// What the portal thread and the signal handlers share; touched on the
// portal thread only.
struct Binding {
  std::string session;
  std::function<void(KeyState)> on_edge;
  std::function<void(const std::string&)> on_trigger;

  void describe(const std::string& trigger) const {
    if (on_trigger) gtk::dispatch([handler = on_trigger, label = trigger_label(trigger)] { handler(label); });
  }

  void on_signal(const char* name, GVariant* parameters) const {
    const char* session_handle = nullptr;
    if (g_strcmp0(name, "ShortcutsChanged") == 0) {
      GVariant* shortcuts = nullptr;
      g_variant_get(parameters, "(&o@a(sa{sv}))", &session_handle, &shortcuts);
      portal::Variant owned(shortcuts);
      if (session == session_handle)
        if (auto trigger = described_trigger(shortcuts)) describe(*trigger);
      return;
    }
    const bool pressed = g_strcmp0(name, "Activated") == 0;
    if (!pressed && g_strcmp0(name, "Deactivated") != 0) return;
    const char* id = nullptr;
    g_variant_get_child(parameters, 0, "&o", &session_handle);
    g_variant_get_child(parameters, 1, "&s", &id);
    if (session != session_handle || g_strcmp0(id, SHORTCUT_ID) != 0 || !on_edge) return;
    note_shortcut_edge(pressed);
    gtk::dispatch([handler = on_edge, pressed] { handler(pressed ? KeyState::Pressed : KeyState::Released); });
  }
};

class PortalShortcuts final : public platform::GlobalHotkey {
 public:
  explicit PortalShortcuts(portal::Link& link) : link_(link), binding_(std::make_shared<Binding>()) {
    link_.post([this] {
      link_.subscribe(INTERFACE, [binding = binding_](const char* name, GVariant* parameters) {
        binding->on_signal(name, parameters);
      });
    });
  }
  // The desktop gives the key back once the session closes.
  ~PortalShortcuts() override {
    link_.call_and_wait([this] {
      if (!binding_->session.empty()) link_.close_session(binding_->session);
      binding_->session.clear();
      forget_shortcut_edges();
    });
  }

  // The portal answers CreateSession when it likes, so the UI thread does
  // not wait for it: the chord counts as bound once asked for, the trigger
  // the desktop gives arrives through on_trigger_described, and a refusal
  // is one line on standard error, the earlier chord bound again.
  Result<void> register_chord(const platform::Chord& chord, std::function<void(KeyState)> handler) override {
    link_.post([this, trigger = trigger_for(chord), handler = std::move(handler)]() mutable {
      const std::string previous = trigger_;
      auto previous_handler = binding_->on_edge;
      auto bound = bind(trigger, std::move(handler));
      if (bound) return;
      report(bound.error().message + "; choose another in the tray's Hot Key menu");
      // The session of the earlier chord had to close first: it comes back.
      if (!previous.empty() && binding_->session.empty()) (void)bind(previous, previous_handler);
    });
    return {};
  }

  void on_trigger_described(std::function<void(const std::string&)> handler) override {
    link_.post([binding = binding_, handler = std::move(handler)]() mutable { binding->on_trigger = std::move(handler); });
  }

 private:
  // Portal thread. KDE 5.27 binds only the shortcuts named in CreateSession's
  // own "shortcuts" option, and answers with them bound; there BindShortcuts
  // would open System Settings at every start. Other desktops bind through
  // BindShortcuts, which may show the user a dialog, so its answer is not
  // waited for.
  Result<void> bind(const std::string& trigger, std::function<void(KeyState)> handler) {
    // The session token is reused: the session it names must be gone first.
    if (!binding_->session.empty()) link_.close_session(binding_->session);
    binding_->session.clear();
    forget_shortcut_edges();
    auto created = link_.request(INTERFACE, "CreateSession", [&](const char* handle_token) {
      GVariantBuilder options;
      g_variant_builder_init(&options, G_VARIANT_TYPE("a{sv}"));
      g_variant_builder_add(&options, "{sv}", "handle_token", g_variant_new_string(handle_token));
      g_variant_builder_add(&options, "{sv}", "session_handle_token", g_variant_new_string(SESSION_TOKEN));
      g_variant_builder_add(&options, "{sv}", "shortcuts", shortcuts_variant(trigger));
      return g_variant_new("(a{sv})", &options);
    });
    if (!created) return with_prefix(TAG, created.error());
    binding_->session = portal::session_handle_in(created.value().get());
    if (binding_->session.empty()) return make_error(std::string(TAG) + "the portal gave no session");
    binding_->on_edge = std::move(handler);
    trigger_ = trigger;

    const auto described = described_trigger_in_results(created.value().get());
    if (!described) {
      send_bind_shortcuts(trigger);
      return {};
    }
    binding_->describe(*described);
    if (described->empty())
      return make_error(std::string(TAG) + "the desktop assigned no key to dictation (" + trigger +
                        " may be taken); set one for Sorrelvane in its shortcut settings");
    return {};
  }

  void send_bind_shortcuts(const std::string& trigger) {
    const std::string session = binding_->session;
    auto answered = std::make_shared<bool>(false);
    auto asked = std::make_shared<bool>(false);
    link_.after(DIALOG_SHOWN_AFTER, [answered, asked, binding = binding_, session] {
      if (*answered || binding->session != session) return;
      *asked = true;
      tell_about_dialog(DesktopDialog::ShortcutsAsked);
    });
    link_.request_then(
        INTERFACE, "BindShortcuts",
        [&](const char* handle_token) {
          return g_variant_new("(o@a(sa{sv})s@a{sv})", session.c_str(), shortcuts_variant(trigger), "",
                               handle_options(handle_token));
        },
        [link = &link_, binding = binding_, session, answered, asked](Result<portal::Variant> bound) {
          *answered = true;
          if (binding->session != session) return dialog_closed(*asked);
          if (bound)
            if (auto trigger = described_trigger_in_results(bound.value().get())) {
              dialog_closed(*asked);
              return binding->describe(*trigger);
            }
          list_shortcuts(*link, binding, session, *asked);
        });
  }

  // The pill stops explaining the dialog, if it did: it has closed, or its
  // answer no longer matters.
  static void dialog_closed(bool asked) {
    if (asked) tell_about_dialog(DesktopDialog::Answered);
  }

  // GNOME answers BindShortcuts with a refusal both when the user added the
  // shortcut in its dialog and when the binding was stored beforehand, and
  // the shortcut works then; the list says what is bound. Not listed, it
  // was cancelled.
  static void list_shortcuts(portal::Link& link, const std::shared_ptr<Binding>& binding, const std::string& session,
                             bool asked) {
    link.request_then(
        INTERFACE, "ListShortcuts",
        [&](const char* handle_token) { return g_variant_new("(o@a{sv})", session.c_str(), handle_options(handle_token)); },
        [binding, session, asked](Result<portal::Variant> listed) {
          if (!listed || binding->session != session) return dialog_closed(asked);
          if (auto trigger = described_trigger_in_results(listed.value().get())) {
            dialog_closed(asked);
            return binding->describe(*trigger);
          }
          report(std::string(TAG) + "the desktop bound no key for dictation (its \u201cAdd Keyboard Shortcuts\u201d "
                 "was cancelled); choose one in the tray's Hot Key menu, or start Sorrelvane again, to be asked again");
          tell_about_dialog(DesktopDialog::ShortcutsDeclined);
        });
  }

  portal::Link& link_;
  std::shared_ptr<Binding> binding_;
  std::string trigger_;  // the one asked for in the open session; portal thread
};

}  // namespace

void note_shortcut_edge(bool activated) {
  if (!activated) shortcut_let_go_at = std::chrono::steady_clock::now().time_since_epoch().count();
  shortcut_held = activated;
}

bool shortcut_may_be_held() {
  if (shortcut_held) return true;
  const std::chrono::steady_clock::time_point let_go{std::chrono::steady_clock::duration(shortcut_let_go_at.load())};
  return std::chrono::steady_clock::now() - let_go < MODIFIERS_LEFT_AFTER;
}

void forget_shortcut_edges() {
  shortcut_held = false;
  shortcut_let_go_at = 0;
}

std::string trigger_for(const platform::Chord& chord) {
  std::string trigger;
  for (auto [modifier, name] : TRIGGER_MODIFIERS)
    if (chord.modifiers & modifier) trigger += std::string(name) + "+";
  return trigger + chord.key;
}

std::string trigger_label(std::string_view description) {
  // GNOME puts the verb first: "Press <Alt>space".
  std::string_view chord_text = description;
  if (chord_text.starts_with("Press ")) chord_text.remove_prefix(6);
  auto chord = platform::parse_chord(chord_text);
  return chord ? platform::chord_label(chord.value()) : std::string(description);
}

Result<std::unique_ptr<platform::GlobalHotkey>> open_hotkey() {
  auto link = portal::Link::get(TAG);
  if (!link) return link.error();
  return std::unique_ptr<platform::GlobalHotkey>(std::make_unique<PortalShortcuts>(*link.value()));
}

}  // namespace sorrelvane::portal
