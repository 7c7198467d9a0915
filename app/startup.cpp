#include "app/startup.h"

#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/background_writes.h"
#include "app/backend_choice.h"
#include "app/cleanup_service.h"
#include "app/cleanup_setting.h"
#include "app/commands.h"
#include "app/desktop_backend.h"
#include "app/hotkey_binding.h"
#include "app/login_item.h"
#include "app/microphone_menu.h"
#include "app/model_setting.h"
#include "app/placement.h"
#include "app/settings.h"
#include "app/shell_config.h"
#include "app/tray.h"
#include "app/tray_events.h"
#include "app/windows.h"
#include "audio/capture.h"
#include "common/diagnostics.h"
#include "common/text.h"
#include "common/thread_name.h"
#include "common/trace.h"
#include "dictation/controller.h"
#include "delivery/delivery.h"
#include "delivery/paste.h"
#include "dictation/steps.h"
#include "platform/paths.h"
#include "platform/session.h"
#include "platform/pulse/backend.h"
#include "platform/x11/backend.h"
#include "speech/model_store.h"

namespace sorrelvane {
namespace {

Result<std::unique_ptr<platform::LoginItem>> make_app_login_item() {
  auto executable = platform::executable_path();
  if (!executable) return with_prefix("login item: ", executable.error());
  // Shown with the icon the installed launcher uses.
  return login_item_for(executable.value(), sorrelvane_shell_config().identity.identifier);
}


Result<std::unique_ptr<platform::GlobalHotkey>> open_hotkey_unless_given(platform::GlobalHotkey* given,
                                                                        const platform::DesktopBackend& desktop) {
  if (given) return std::unique_ptr<platform::GlobalHotkey>();
  return desktop.open_hotkey();
}

// True while the model-load thread runs: it cannot be stopped inside
// whisper.cpp's load, so it is never joined.
std::atomic<bool> model_loading{false};

// Off the UI thread, once the pill and the hot key are up: the first
// dictation then finds the model loaded (or waits for this load to end).
void start_model_preload() {
  model_loading = true;
  auto loading = start_thread([] {
    name_this_thread("sv-model-load");
    preload_model();
    model_loading = false;
  });
  if (loading) {
    loading->detach();
    return;
  }
  model_loading = false;
  report("cannot start the model loading thread");
}

// Whether nothing of the dictation runs any more, so that it may end with
// the run (its destructor stops and joins its workers). A dictation still
// busy may be inside whisper.cpp, which cannot be stopped mid-call, or in a
// paste that needs the event loop: it has to be left running.
bool dictation_has_ended(const std::optional<Dictation>& dictation) { return !dictation || !dictation->busy; }

// After the event loop has ended. Returns the status when everything that
// runs can be stopped in order; otherwise ends the process here, without
// the destructors that would run under threads still inside whisper.cpp.
int quit_with(int status, const std::optional<Dictation>& dictation) {
  wait_for_background_writes();
  if (dictation_has_ended(dictation) && !model_loading) return status;
  std::fflush(nullptr);
  ::_exit(status);
}

int fail_to_run(const Error& error) {
  std::fprintf(stderr, "error while running Sorrelvane: %s\n", error.message.c_str());
  return 1;
}

using RemoteClaim = Result<std::unique_ptr<platform::RemoteControl>>;

// This process as the one instance, or nothing once the instance that runs
// has been asked to show its pill. One that was ending as it was asked
// answers nothing, and this one tries once more to take its place.
std::optional<RemoteClaim> claim_or_defer_to_running_instance() {
  for (int attempt = 0;; ++attempt) {
    RemoteClaim claim = platform::claim_remote_control(APP_IDENTIFIER);
    if (!claim || claim.value()) return claim;
    auto sent = platform::send_remote_command(APP_IDENTIFIER, platform::RemoteCommand::ShowPill);
    if (sent) return std::nullopt;
    if (attempt == 1) return sent.error();
  }
}

// The ways to hear the key and to paste that this session allows, named in
// the trace; what is missing, in one line.
BackendChoice choose_session_backends() {
  BackendChoice choice = choose_backends(platform::probe_session(), platform::can_show_layer_surface());
  trace(backend_trace(choice));
  if (!choice.missing.empty()) report(choice.missing);
  return choice;
}

// Where nothing can press Ctrl+V the text waits on the clipboard, and the
// failure brings the note that says so.
Result<void> leave_on_clipboard(const std::string& text, platform::Clipboard& clipboard) {
  if (auto written = clipboard.write_text(deliverable_text(text)); !written)
    return with_prefix("clipboard set: ", written.error());
  return make_error("key: nothing here can press keys in other windows");
}

// xterm's Shift+Insert pastes the primary selection; a text that did not land
// waits on the clipboard too, which the note names.
Result<void> paste_through_primary_selection(const platform::DesktopBackend& desktop, const std::string& text,
                                             platform::Clipboard& clipboard, const platform::KeyEventsFactory& keys) {
  auto selection = desktop.open_primary_selection();
  auto pasted = selection ? paste_text(text, *selection.value(), keys, PASTE_TIMING, PasteShortcut::ShiftInsert)
                          : Result<void>(selection.error());
  if (!pasted) (void)clipboard.write_text(deliverable_text(text));
  return pasted;
}

Result<void> paste_through(const platform::DesktopBackend& desktop, const std::string& text,
                           PasteShortcut shortcut) {
  auto clipboard = desktop.open_clipboard();
  if (!clipboard) return clipboard.error();
  const platform::KeyEventsFactory key_events = desktop.key_events();
  if (!key_events) return leave_on_clipboard(text, *clipboard.value());
  if (pastes_primary_selection(shortcut))
    return paste_through_primary_selection(desktop, text, *clipboard.value(), key_events);
  return paste_text(text, *clipboard.value(), key_events, PASTE_TIMING, shortcut);
}

DeliveryOptions delivery_options(const Settings& settings) {
  return {.space_between_dictations = settings.space_between_dictations.value_or(true),
          .terminals = settings.terminals.value_or(std::vector<std::string>{})};
}

// The focused window, and the text that went there last, decide how each
// text is pasted; the paste goes through the session's desktop.
TextDelivery delivery_through(const platform::DesktopBackend& desktop, const Settings& settings) {
  return TextDelivery(
      delivery_options(settings), [&desktop] { return desktop.focused_window(); },
      [&desktop](const std::string& text, PasteShortcut shortcut) { return paste_through(desktop, text, shortcut); });
}

// The capture thread hears the recording's start and stop; sending never
// blocks. The tone is the one the pill last set; the desktop outlives the
// dictation.
DictationSteps dictation_steps_for(const platform::DesktopBackend& desktop, const Settings& settings,
                                   CleanupSource cleanup, Capture& capture, const AppState& state) {
  DictationSteps steps = real_dictation_steps(std::move(cleanup));
  steps.start_recording = [&capture] { capture.send(AudioCommand::Start); };
  steps.stop_recording = [&capture] { capture.send(AudioCommand::Stop); };
  steps.tone = [&state] { return state.copy_tone(); };
  // Only the dictation worker pastes.
  steps.paste = [delivery = std::make_shared<TextDelivery>(delivery_through(desktop, settings))](
                    const std::string& text) { return delivery->deliver(text); };
  return steps;
}

}  // namespace

Result<void> on_shell_started(HotkeyBinding& hotkey, platform::Shell& shell, Tray& tray) {
  bind_starting_chord(hotkey, shell);
  place_pill(shell.window(PILL_WINDOW));
  return tray.create();
}

void handle_remote_command(Tray& tray, Dictation* dictation, platform::RemoteCommand command) {
  switch (command) {
    case platform::RemoteCommand::ShowPill:
      tray.show_pill();
      break;
    case platform::RemoteCommand::Press:
      if (dictation) on_dictation_shortcut(*dictation, platform::KeyState::Pressed);
      break;
    case platform::RemoteCommand::Release:
      if (dictation) on_dictation_shortcut(*dictation, platform::KeyState::Released);
      break;
    case platform::RemoteCommand::Toggle:
      if (dictation) on_dictation_toggle(*dictation);
      break;
  }
}

int run_sorrelvane(StartupOptions options) {
  // Before any window-system call.
  x11::init_threads();
  // Before anything else: a second start must not touch the microphone or
  // the hot key the first one holds.
  auto claim = claim_or_defer_to_running_instance();
  if (!claim) {
    std::puts(ALREADY_RUNNING);
    return 0;
  }
  RemoteClaim& remote = *claim;
  if (!remote) report(remote.error().message);
  const BackendChoice backends = choose_session_backends();
  if (!backends.usable) return 1;
  const std::unique_ptr<platform::DesktopBackend> desktop = make_desktop_backend(backends);

  platform::ShellSetup setup;
  setup.surface = desktop->pill_surface();
  const Settings settings = load_settings();
  use_model_from_settings(settings);
  // Managed state: lives in this frame for the whole run, until the event
  // loop below returns.
  AppState state(settings.tone.value_or(DEFAULT_TONE), settings.microphone.value_or(""),
                 saved_cleanup_choice(settings));
  // Started by the first dictation or page that needs it.
  LocalCleanupService cleanup_service;
  // The capture thread is already waiting when the first hot-key event can
  // arrive; it records the microphone chosen in state at each Start.
  Capture capture(pulse::open_audio_host(), [&state] { return state.copy_microphone(); });
  if (!capture.running()) return fail_to_run(make_error("cannot start the capture thread"));

  auto login_item = make_app_login_item();
  if (!login_item) return fail_to_run(login_item.error());
  auto own_hotkey = open_hotkey_unless_given(options.hotkey, *desktop);
  if (!own_hotkey) return fail_to_run(own_hotkey.error());
  desktop->prepare_key_events();
  platform::GlobalHotkey* hotkey = options.hotkey ? options.hotkey : own_hotkey.value().get();
  // The dictation shows itself through the shell, so it is made once the shell runs.
  std::optional<TrayFollowingDictation> shown;
  std::optional<Dictation> dictation;
  std::unique_ptr<platform::Clipboard> clipboard;
  HotkeyBinding binding(*hotkey, starting_chord(options.chord, settings.hotkey), [&dictation](platform::KeyState edge) {
    if (dictation) on_dictation_shortcut(*dictation, edge);
  });

  // The shell, and the tray over it, exist once the shell runs; they live in
  // this frame, like the state. Commands arrive only after that.
  platform::Shell* running = nullptr;
  std::optional<Tray> tray;
  setup.on_command = [&running, &state, &binding, &backends](std::string_view name, const nlohmann::json& args) {
    platform::Shell& shell = *running;
    // The page asks for the chord once it listens: the moment for the note.
    if (name == "get_hotkey" && !backends.missing.empty())
      shell.emit("sv-note", nlohmann::json(backends.missing).dump());
    if (auto reply = handle_hotkey_command(binding, shell, name)) return reply;
    if (auto reply = handle_page_command(state, name, args)) return reply;
    if (auto reply = handle_cleanup_command(state, name, args)) return reply;
    return handle_pill_command(shell.window(PILL_WINDOW), name, args);
  };
  // Without it the Microphone submenu offers only the default device.
  std::unique_ptr<platform::InputSourceWatch> input_sources;
  setup.on_start = [&running, &tray, &state, &binding, &cleanup_service, &shown, &dictation, &clipboard,
                    &input_sources, &desktop = *desktop, &settings, &capture, login = login_item.value().get(),
                    control = remote ? remote.value().get() : nullptr](platform::Shell& shell) {
    running = &shell;
    // The tray copies a result to it.
    if (auto opened = desktop.open_window_clipboard()) clipboard = std::move(opened).value();
    tray.emplace(TrayParts{.state = state,
                           .hotkey = binding,
                           .login_item = *login,
                           .shell = shell,
                           .clipboard = clipboard.get(),
                           .cleanup_service = &cleanup_service});
    shown.emplace(shell, state);
    const CleanupSource cleanup{
        .saved_choice = [&state] { return state.copy_cleanup(); },
        .local_service = [&cleanup_service] { return cleanup_service.address(); },
    };
    dictation.emplace(*shown, dictation_steps_for(desktop, settings, cleanup, capture, state));
    auto started = on_shell_started(binding, shell, *tray);
    // The key's edges from `sorrelvane press` and the like meet the hot key's
    // in the same controller, so its pairing and busy rules hold for both.
    if (control)
      control->set_handler([&tray, run = &*dictation](platform::RemoteCommand command) {
        handle_remote_command(*tray, run, command);
      });
    if (!started) return started;
    if (auto watch = follow_input_sources(state, shell)) {
      input_sources = std::move(watch).value();
    } else {
      report("microphone list: " + watch.error().message);
    }
    trace("started");
    start_model_preload();
    return started;
  };

  auto context = platform::build_shell_context(sorrelvane_shell_config());
  if (!context) {
    report("building the shell context failed: " + context.error().message);
    return CONTEXT_BUILD_FAILED;
  }
  auto ran = platform::run_shell(std::move(context).value(), std::move(setup));
  if (!ran) return fail_to_run(ran.error());
  return quit_with(ran.value(), dictation);
}

}  // namespace sorrelvane
