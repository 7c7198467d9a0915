#include "app/desktop_backend.h"

#include "app/settings.h"
#include "common/trace.h"

#include "platform/portal/backend.h"
#include "platform/wayland/backend.h"
#include "platform/x11/backend.h"

namespace sorrelvane {
namespace {

using platform::Clipboard;
using platform::GlobalHotkey;

// Without an X server or the shortcuts portal the compositor hears the key
// and runs the verbs; the chord chosen in the tray is still kept for a
// session that can bind it.
class CompositorBoundKey final : public GlobalHotkey {
 public:
  Result<void> register_chord(const platform::Chord&, std::function<void(platform::KeyState)>) override { return {}; }
};

// The hot key and the pill do not follow the paste: a Wayland session may
// hear the key through XWayland or the portal, and show the pill through
// either window system.
class SessionDesktop : public platform::DesktopBackend {
 public:
  explicit SessionDesktop(const BackendChoice& choice) : hotkey_route_(choice.hotkey_route), pill_(choice.pill) {}

  Result<std::unique_ptr<GlobalHotkey>> open_hotkey() const override {
    switch (hotkey_route_) {
      case HotkeyRoute::Portal:
        return portal::open_hotkey();
      case HotkeyRoute::None:
        return std::unique_ptr<GlobalHotkey>(std::make_unique<CompositorBoundKey>());
      case HotkeyRoute::X11:
        break;
    }
    return x11::open_hotkey();
  }

  platform::PillSurface pill_surface() const override { return pill_; }

  // With GTK on Wayland, GTK's own clipboard could be set only by a focused
  // window.
  Result<std::unique_ptr<Clipboard>> open_window_clipboard() const override {
    return pill_ == platform::PillSurface::WaylandLayer ? wayland::open_clipboard() : x11::open_clipboard();
  }

 private:
  HotkeyRoute hotkey_route_;
  platform::PillSurface pill_;
};

// The CLIPBOARD selection and XTEST.
class X11Desktop final : public SessionDesktop {
 public:
  using SessionDesktop::SessionDesktop;
  Result<std::unique_ptr<Clipboard>> open_clipboard() const override { return x11::open_clipboard(); }
  Result<std::unique_ptr<Clipboard>> open_primary_selection() const override { return x11::open_primary_selection(); }
  platform::KeyEventsFactory key_events() const override { return x11::open_key_events; }
  std::optional<platform::FocusedWindow> focused_window() const override { return x11::focused_window(); }
};

// A wlroots compositor: data-control and a virtual keyboard, which reaches
// whichever window has the focus, XWayland's included.
class WlrootsDesktop final : public SessionDesktop {
 public:
  using SessionDesktop::SessionDesktop;
  Result<std::unique_ptr<Clipboard>> open_clipboard() const override { return wayland::open_clipboard(); }
  platform::KeyEventsFactory key_events() const override { return wayland::open_key_events; }
};

// KWin: data-control, and the RemoteDesktop portal's keyboard.
class PortalDesktop final : public SessionDesktop {
 public:
  using SessionDesktop::SessionDesktop;
  Result<std::unique_ptr<Clipboard>> open_clipboard() const override { return wayland::open_clipboard(); }
  platform::KeyEventsFactory key_events() const override { return portal::open_key_events; }
  void prepare_key_events() const override { portal::prepare_key_events(); }
};

// GNOME: the RemoteDesktop portal's keyboard, and the clipboard set through
// the Clipboard portal in its session, or XWayland's where the user kept the
// clipboard from it. GNOME asks the user once ("Allow
// Remote Interaction"); the token it gives with the answer is kept in the
// settings and handed back at each start, so it does not ask again.
class PortalClipboardDesktop final : public SessionDesktop {
 public:
  using SessionDesktop::SessionDesktop;
  // Each paste asks first, so a leave declined once is asked for again.
  Result<std::unique_ptr<Clipboard>> open_clipboard() const override {
    if (portal_clipboard_route(portal::remote_desktop_grant()) == PortalClipboardRoute::Portal)
      return portal::open_clipboard();
    trace("paste clipboard through xwayland");
    return x11::open_clipboard();
  }
  platform::KeyEventsFactory key_events() const override { return portal::open_key_events; }

  // With the leave kept the session starts without a dialog, now. Without
  // it the dialog waits for the first paste, when the pill is there to say
  // what it asks.
  void prepare_key_events() const override {
    const std::string token = load_settings().remote_desktop_token.value_or("");
    portal::remember_remote_desktop_leave(
        token, [](const std::string& kept) { change_settings_in_background([kept](Settings& settings) {
                 settings.remote_desktop_token = kept;
               }); });
    (void)portal::open_clipboard();
    if (!token.empty()) portal::prepare_key_events();
  }

  void explain_desktop_dialogs(std::function<void(const platform::DialogNews&)> tell) const override {
    portal::watch_desktop_dialogs(
        [tell = std::move(tell)](portal::DesktopDialog dialog) { tell(dialog_news(dialog)); });
  }

 private:
  static platform::DialogNews dialog_news(portal::DesktopDialog dialog) {
    switch (dialog) {
      case portal::DesktopDialog::ShortcutsAsked:
        return {.asking = "Your desktop asks you to confirm Sorrelvane's key (\u201cAdd Keyboard Shortcuts\u201d): "
                          "choose Add, and it will not ask again."};
      case portal::DesktopDialog::ShortcutsDeclined:
        return {.outcome = "No key for dictation: \u201cAdd Keyboard Shortcuts\u201d was cancelled. Choose one in the "
                           "tray's Hot Key menu, or start Sorrelvane again, to be asked again."};
      case portal::DesktopDialog::RemoteInteractionAsked:
        return {.asking = "Your desktop asks whether Sorrelvane may paste for you (\u201cAllow Remote "
                          "Interaction\u201d): allow it, and it will not ask again."};
      case portal::DesktopDialog::Answered:
        break;
    }
    return {};
  }
};

// Nothing can press Ctrl+V: the text waits on the clipboard, the
// compositor's where it lets a client set it without focus.
class KeylessDesktop final : public SessionDesktop {
 public:
  using SessionDesktop::SessionDesktop;
  Result<std::unique_ptr<Clipboard>> open_clipboard() const override {
    auto clipboard = wayland::open_clipboard();
    return clipboard ? std::move(clipboard) : x11::open_clipboard();
  }
  platform::KeyEventsFactory key_events() const override { return {}; }
};

}  // namespace

PortalClipboardRoute portal_clipboard_route(portal::RemoteDesktopGrant grant) {
  return grant == portal::RemoteDesktopGrant::KeyboardAndClipboard ? PortalClipboardRoute::Portal
                                                                   : PortalClipboardRoute::XWayland;
}

std::unique_ptr<platform::DesktopBackend> make_desktop_backend(const BackendChoice& choice) {
  switch (choice.paste_route) {
    case PasteRoute::Wayland:
      return std::make_unique<WlrootsDesktop>(choice);
    case PasteRoute::Portal:
      return std::make_unique<PortalDesktop>(choice);
    case PasteRoute::PortalClipboard:
      return std::make_unique<PortalClipboardDesktop>(choice);
    case PasteRoute::None:
      return std::make_unique<KeylessDesktop>(choice);
    case PasteRoute::X11:
      break;
  }
  return std::make_unique<X11Desktop>(choice);
}

}  // namespace sorrelvane
