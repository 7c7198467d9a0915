#include "app/startup.h"

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/background_writes.h"
#include "app/backend_choice.h"
#include "app/cancel_key.h"
#include "app/cleanup_service.h"
#include "app/cleanup_setting.h"
#include "app/commands.h"
#include "app/desktop_backend.h"
#include "app/hotkey_binding.h"
#include "app/level_meter.h"
#include "app/login_item.h"
#include "app/microphone_menu.h"
#include "app/microphone_test.h"
#include "app/model_setting.h"
#include "app/mode_menu.h"
#include "app/paste_gate.h"
#include "app/placement.h"
#include "app/preferences.h"
#include "app/settings.h"
#include "app/shell_hooks.h"
#include "app/shell_config.h"
#include "app/sounds_and_history.h"
#include "app/tray.h"
#include "app/tray_events.h"
#include "app/windows.h"
#include "audio/capture.h"
#include "audio/recording_buffer.h"
#include "common/diagnostics.h"
#include "common/text.h"
#include "common/thread_name.h"
#include "common/trace.h"
#include "dictation/controller.h"
#include "delivery/delivery.h"
#include "delivery/desktop_paste.h"
#include "delivery/paste.h"
#include "dictation/steps.h"
#include "platform/canberra/backend.h"
#include "platform/gtk/quit_signals.h"
#include "platform/paths.h"
#include "platform/session.h"
#include "platform/pulse/backend.h"
#include "platform/x11/backend.h"
#include "speech/languages.h"
#include "speech/model_store.h"
#include "speech/transcribe.h"

namespace sorrelvane {
namespace {

Result<std::unique_ptr<platform::LoginItem>> make_app_login_item() {
  auto executable = platform::executable_path();
  if (!executable) return with_prefix("login item: ", executable.error());
  // Named, and shown with the icon, as the installed launcher is.
  auto item = login_item_for(executable.value(), sorrelvane_shell_config().identity.identifier);
  if (auto adopted = adopt_former_login_item(executable.value(), *item); !adopted) report(adopted.error().message);
  return item;
}

Result<std::unique_ptr<platform::GlobalHotkey>> open_hotkey_unless_given(platform::GlobalHotkey* given,
                                                                        const platform::DesktopBackend& desktop) {
  if (given) return std::unique_ptr<platform::GlobalHotkey>();
  return desktop.open_hotkey();
}

// How many model-load threads run: they cannot be stopped inside
// whisper.cpp's load or a download, so they are never joined.
std::atomic<int> model_loading{0};

void start_model_load(std::function<void()> load) {
  ++model_loading;
  auto loading = start_thread([load = std::move(load)] {
    name_this_thread("sv-model-load");
    load();
    --model_loading;
  });
  if (loading) {
    loading->detach();
    return;
  }
  --model_loading;
  report("cannot start the model loading thread");
}

// Off the UI thread, once the pill and the hot key are up: the first
// dictation then finds the model loaded (or waits for this load to end).
void start_model_preload() { start_model_load(preload_model); }

// The fetch in the background tells the pill nothing: nobody waits for it.
// A dictation that comes meanwhile waits for it as "transcribing".
class UnshownProgress final : public ModelProgress {
  void on_model_stage(ModelStage) override {}
  void on_download_progress(uint64_t, uint64_t) override {}
};

// The language and the words a dictation's recognition is told now.
RecognitionOptions recognition_options_of(const AppState& state) {
  SpeechChoices choices = state.copy_speech_choices();
  return RecognitionOptions{.language = std::move(choices.language), .vocabulary = std::move(choices.vocabulary)};
}

// The microphone test hears with the model in use, never downloading it:
// that is the first dictation's to do, with its progress on the pill. It is
// told what a dictation would be, so that it hears as one would.
Result<std::string> recognise_for_microphone_test(std::span<const float> samples, const RecognitionOptions& options) {
  if (!model_file_present())
    return make_error("the speech model is not downloaded yet: the first dictation downloads it");
  UnshownProgress unshown;
  auto heard = transcribe(unshown, samples, options);
  if (!heard) return heard.error();
  return std::move(heard).value().text;
}

// A damaged model is set aside and fetched again at once, so the next
// dictation (or the kept recording's paste) finds it.
void repair_model_in_background() {
  if (auto aside = set_aside_damaged_model(); !aside) {
    report(aside.error().message);
    return;
  }
  start_model_load([] {
    UnshownProgress unshown;
    if (auto fetched = shared_model_context(unshown); !fetched) report(fetched.error().message);
  });
}

// Whether nothing of the dictation runs any more, so that it may end with
// the run (its destructor stops and joins its workers). A dictation still
// busy may be inside whisper.cpp, which cannot be stopped mid-call, or in a
// paste that needs the event loop: it has to be left running.
bool dictation_has_ended(const std::optional<Dictation>& dictation) { return !dictation || !dictation->busy; }

int64_t milliseconds_now() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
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
// the trace; in one line, why the program cannot run where it cannot.
BackendChoice choose_session_backends() {
  BackendChoice choice = choose_backends(platform::probe_session(), platform::can_show_layer_surface());
  trace(backend_trace(choice));
  if (!choice.usable) report(choice.missing);
  return choice;
}

// Presses from a command start a dictation just as the hot key's do.
bool is_press(platform::RemoteCommand command) {
  return command == platform::RemoteCommand::Press || command == platform::RemoteCommand::Toggle;
}

void report_unknown_language(const Settings& settings) {
  if (settings.language && !is_speech_language(*settings.language)) {
    report("language \"" + *settings.language + "\" in the settings is not one whisper.cpp knows; detecting it instead");
  }
}

// A dialog that may be open stays on the pill until it closes ("sv-dialog"
// with null then); what its answer changed is a note of its own.
void tell_pill_of_dialog(platform::Shell& shell, const platform::DialogNews& news) {
  shell.emit("sv-dialog", news.asking.empty() ? "null" : nlohmann::json(news.asking).dump());
  if (!news.outcome.empty()) shell.emit("sv-note", nlohmann::json(news.outcome).dump());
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
      [&desktop](const std::string& text, PasteShortcut shortcut, std::optional<uint64_t> window) {
        return paste_through_desktop(desktop, text, shortcut, window);
      });
}

// The capture thread hears the recording's start and stop; sending never
// blocks. The tone is the one the pill last set; the desktop outlives the
// dictation.
DictationSteps dictation_steps_for(const platform::DesktopBackend& desktop, const Settings& settings,
                                   CleanupSource cleanup, Capture& capture, const AppState& state,
                                   platform::Shell& shell, PasteGate& gate) {
  DictationSteps steps =
      real_dictation_steps(std::move(cleanup), [&state] { return recognition_options_of(state); });
  steps.replacements = [&state] { return state.copy_speech_choices().replacements; };
  steps.start_recording = [&capture, &state, &shell] {
    tell_if_microphone_missing(state, shell);
    capture.send(AudioCommand::Start);
  };
  steps.stop_recording = [&capture] { capture.send(AudioCommand::Stop); };
  steps.drop_recording = [&capture] { capture.send(AudioCommand::Drop); };
  steps.release_recording = [&capture] { capture.send(AudioCommand::Release); };
  steps.key_mode = [&state] { return state.key_mode(); };
  steps.tone = [&state] { return state.copy_tone(); };
  // Only the dictation worker pastes; a quit waits for its paste to end.
  steps.paste = [delivery = std::make_shared<TextDelivery>(delivery_through(desktop, settings)),
                 &gate](const std::string& text) { return gate.paste([&] { return delivery->deliver(text); }); };
  steps.repair_model = repair_model_in_background;
  return steps;
}

// One run of the program: everything start-up makes, as members in the order
// they are made, so they go in the reverse order and the dictation stops
// before the capture, the desktop and the state it uses. What is made once
// the shell runs (the tray, the dictation) is empty until then.
class Program {
 public:
  // The parts that can fail first: the login item and the hot key; then the
  // rest, the capture thread already waiting when the first key edge can
  // arrive.
  static Result<std::unique_ptr<Program>> make(const StartupOptions& options, BackendChoice backends,
                                               platform::RemoteControl* control) {
    auto desktop = make_desktop_backend(backends);
    auto login_item = make_app_login_item();
    if (!login_item) return login_item.error();
    auto own_hotkey = open_hotkey_unless_given(options.hotkey, *desktop);
    if (!own_hotkey) return own_hotkey.error();
    desktop->prepare_key_events();
    auto program = std::unique_ptr<Program>(new Program(options, std::move(backends), control, std::move(desktop),
                                                        std::move(login_item).value(), std::move(own_hotkey).value()));
    if (!program->capture_.running()) return make_error("cannot start the capture thread");
    return program;
  }

  platform::ShellSetup shell_setup() {
    platform::ShellSetup setup;
    setup.surface = desktop_->pill_surface();
    setup.on_command = [this](std::string_view name, const nlohmann::json& args) { return on_command(name, args); };
    setup.on_start = [this](platform::Shell& shell) { return on_start(shell); };
    return setup;
  }

  // After the event loop has ended. Returns the status when everything that
  // runs can be stopped in order; otherwise ends the process here, without
  // the destructors that would run under threads still inside whisper.cpp.
  int quit(int status) {
    wait_for_background_writes();
    // A download cut short removes its partial file; the next start fetches it anew.
    (void)stop_model_downloads(std::chrono::seconds(3));
    if (dictation_has_ended(dictation_) && model_loading == 0) return status;
    std::fflush(nullptr);
    ::_exit(status);
  }

 private:
  Program(const StartupOptions& options, BackendChoice backends, platform::RemoteControl* control,
          std::unique_ptr<platform::DesktopBackend> desktop, std::unique_ptr<platform::LoginItem> login_item,
          std::unique_ptr<platform::GlobalHotkey> own_hotkey)
      : backends_(std::move(backends)),
        control_(control),
        desktop_(std::move(desktop)),
        login_item_(std::move(login_item)),
        own_hotkey_(std::move(own_hotkey)),
        hotkey_(options.hotkey ? *options.hotkey : *own_hotkey_),
        settings_(load_settings()),
        sounds_and_history_(settings_, [] { return canberra::open_sound_player(APP_IDENTIFIER); }),
        state_(settings_.tone.value_or(DEFAULT_TONE), settings_.microphone.value_or(""),
               saved_cleanup_choice(settings_)),
        capture_(pulse::open_audio_host(), [this] { return state_.copy_microphone(); }),
        binding_(hotkey_, starting_chord(options.chord, settings_.hotkey), [this](platform::KeyState edge) {
          if (dictation_) on_dictation_shortcut(*dictation_, edge);
          follow_cancel_key();
        }) {
    if (backends_.key_bound_in_compositor) binding_.follow_compositor_key(compositor_key_heard_);
    if (const std::string& missing = missing_now(backends_, compositor_key_heard_); !missing.empty()) report(missing);
    state_.replace_key_mode(settings_.mode.value_or(KeyMode::Hold));
    state_.replace_speech_choices(speech_choices_from(settings_));
    state_.replace_saved_model(settings_.model.value_or(""));
    report_unknown_language(settings_);
    use_model_from_settings(settings_);
  }

  // With no settings file yet, this is the first start: the Preferences
  // window opens, and the file is written, so it opens once.
  void welcome_at_first_start() {
    auto file = config_file_path();
    std::error_code ec;
    if (!file || std::filesystem::exists(*file, ec)) return;
    show_preferences(*shell_, "first start");
    change_settings_in_background([](Settings&) {});
  }

  // The start-up hook, on the UI thread once the shell runs.
  Result<void> on_start(platform::Shell& shell) {
    shell_ = &shell;
    desktop_->explain_desktop_dialogs([&shell](const platform::DialogNews& news) {
      shell.dispatch([&shell, news] { tell_pill_of_dialog(shell, news); });
    });
    // The tray copies a result to it.
    if (auto opened = desktop_->open_window_clipboard()) clipboard_ = std::move(opened).value();
    tray_.emplace(TrayParts{.state = state_,
                            .hotkey = binding_,
                            .login_item = *login_item_,
                            .shell = shell,
                            .clipboard = clipboard_.get(),
                            .cleanup_service = &cleanup_service_,
                            .paste_kept_recording = [this] { return dictation_ && paste_kept_recording(*dictation_); },
                            .quit_after_paste = [this](std::function<void()> quit) {
                              paste_gate_.quit_after_paste(std::move(quit));
                            }});
    gtk::quit_on_signals([this] { tray_->choose(std::string(QUIT_ENTRY)); });
    level_meter_.emplace(shell, [] { return RecordingBuffer::instance().level(); });
    shown_.emplace(shell, state_, [this] { follow_cancel_key(); }, dictation_followers());
    microphone_test_.emplace(MicrophoneTestParts{
        .open_host = [] { return pulse::open_audio_host(); },
        .recognise =
            [this](std::span<const float> samples) {
              return recognise_for_microphone_test(samples, recognition_options_of(state_));
            },
        .page = shell,
    });
    const CleanupSource cleanup{
        .saved_choice = [this] { return state_.copy_cleanup(); },
        .local_service = [this] { return cleanup_service_.address(); },
    };
    dictation_.emplace(*shown_,
                       dictation_steps_for(*desktop_, settings_, cleanup, capture_, state_, shell, paste_gate_));
    cancel_key_.emplace(
        hotkey_, [this] { return dictation_->busy.load(); }, [this] { cancel_dictation(*dictation_); });
    pill_spot_ = saved_pill_spot(shell.window(PILL_WINDOW), settings_.pill_positions.value_or(PillPositions{}));
    auto started = on_shell_started(binding_, shell, *tray_, pill_spot_);
    // The key's edges from `sorrelvane press` and the like meet the hot key's
    // in the same controller, so its pairing and busy rules hold for both.
    if (control_)
      control_->set_handler([this](platform::RemoteCommand command) {
        if (is_press(command)) note_compositor_key();
        handle_remote_command(*tray_, &*dictation_, command);
        follow_cancel_key();
      });
    if (!started) return started;
    follow_microphones();
    welcome_at_first_start();
    trace("started");
    start_model_preload();
    return started;
  }

  // The level meter and the sounds follow the microphone; each delivered
  // text joins the history when it is kept.
  DictationFollowers dictation_followers() {
    return {.microphone =
                [this](bool open) {
                  if (open) level_meter_->start(); else level_meter_->stop();
                  sounds_and_history_.play(open ? platform::Sound::RecordingStarted
                                                : platform::Sound::RecordingStopped);
                },
            .delivered = [this](std::string_view text) { sounds_and_history_.keep(text, milliseconds_now()); }};
  }

  // A drag on the pill's body: the window manager moves it; where it comes
  // to rest becomes its spot, kept for the monitor it is on.
  Result<nlohmann::json> begin_pill_drag() {
    platform::Window* pill = shell_->window(PILL_WINDOW);
    if (!pill) return make_error("no pill window");
    auto began = pill->begin_user_move([this, pill] { keep_pill_spot(pill); });
    if (!began) return began.error();
    return nlohmann::json(nullptr);
  }

  void keep_pill_spot(platform::Window* pill) {
    auto moved = moved_pill(pill);
    if (!moved) return;
    pill_spot_ = moved->spot;
    trace("pill moved");
    change_settings_in_background([moved = *moved](Settings& settings) {
      PillPositions positions = settings.pill_positions.value_or(PillPositions{});
      positions[moved.monitor] = moved.on_monitor;
      settings.pill_positions = std::move(positions);
    });
  }

  Result<void> copy_to_clipboard(const std::string& text) {
    if (!clipboard_) return make_error("there is no clipboard");
    return clipboard_->write_text(text);
  }

  // Escape is held while a dictation runs: after each key edge and each state.
  void follow_cancel_key() {
    if (cancel_key_) cancel_key_->follow();
  }

  // Without it the Microphone submenu offers only the default device.
  void follow_microphones() {
    if (auto watch = follow_input_sources(state_, *shell_)) {
      input_sources_ = std::move(watch).value();
    } else {
      report("microphone list: " + watch.error().message);
    }
  }

  // The page asks for the chord once it listens: the moment for its note
  // (what the session lacks, else, offline, that the first dictation
  // downloads the model) and for the key's mode, which its idle hint words.
  void tell_starting_page() {
    std::optional<std::string> note = missing_now(backends_, compositor_key_heard_);
    if (note->empty()) note = model_download_note();
    if (note) shell_->emit("sv-note", nlohmann::json(*note).dump());
    tell_key_mode(*shell_, state_.key_mode());
  }

  // A press through a command shows that a key is bound in the compositor:
  // from then on, in this run and the next, the pill names that key and no
  // longer advises binding one.
  void note_compositor_key() {
    if (compositor_key_heard_ || !backends_.key_bound_in_compositor) return;
    compositor_key_heard_ = true;
    change_settings_in_background([](Settings& settings) { settings.compositor_key_heard = true; });
    binding_.follow_compositor_key(true);
    announce_chord(binding_, *shell_);
  }

  // The pill's and the settings page's commands; they arrive only once the
  // shell runs.
  platform::CommandReply on_command(std::string_view name, const nlohmann::json& args) {
    if (name == "get_hotkey") tell_starting_page();
    if (auto reply = handle_hotkey_command(binding_, *shell_, name)) return reply;
    if (auto reply = handle_page_command(state_, name, args)) return reply;
    PreferencesParts preferences{.state = state_,
                                 .hotkey = binding_,
                                 .page = *shell_,
                                 .sounds_and_history = sounds_and_history_,
                                 .hotkey_route = backends_.hotkey_route,
                                 .languages = languages_,
                                 .clipboard = clipboard_.get(),
                                 .microphone_test = microphone_test_ ? &*microphone_test_ : nullptr,
                                 .download = download_catalog_model_file,
                                 .run_detached = start_model_load};
    if (auto reply = handle_preferences_command(preferences, name, args)) return reply;
    if (auto reply = handle_cleanup_command(state_, name, args)) {
      if (name == "set_cleanup") announce_tone(state_, *shell_);
      return reply;
    }
    if (name == "pill_drag") return begin_pill_drag();
    auto copy = [this](const std::string& text) { return copy_to_clipboard(text); };
    if (auto reply = handle_sounds_and_history_command(sounds_and_history_, copy, name, args)) return reply;
    return handle_pill_command(shell_->window(PILL_WINDOW), name, args, pill_spot_);
  }

  const BackendChoice backends_;
  platform::RemoteControl* const control_;
  const std::unique_ptr<platform::DesktopBackend> desktop_;
  const std::unique_ptr<platform::LoginItem> login_item_;
  // None when the caller gave the hot-key facility.
  const std::unique_ptr<platform::GlobalHotkey> own_hotkey_;
  platform::GlobalHotkey& hotkey_;  // the caller's or our own
  const Settings settings_;
  // whisper.cpp's, for the Preferences window's language list.
  const std::vector<SpeechLanguage> languages_ = speech_languages();
  SoundsAndHistory sounds_and_history_;
  AppState state_;
  // Started by the first dictation or page that needs it.
  LocalCleanupService cleanup_service_;
  Capture capture_;
  HotkeyBinding binding_;
  bool compositor_key_heard_ = settings_.compositor_key_heard.value_or(false);
  // Once the shell runs.
  platform::Shell* shell_ = nullptr;
  PasteGate paste_gate_{[this](std::function<void()> action) { shell_->dispatch(std::move(action)); }};
  std::unique_ptr<platform::Clipboard> clipboard_;
  std::optional<Tray> tray_;
  std::optional<LevelMeter> level_meter_;
  // Where the user put the pill; empty: the default place. UI thread.
  PillSpot pill_spot_;
  std::optional<TrayFollowingDictation> shown_;
  std::optional<Dictation> dictation_;
  std::optional<CancelKey> cancel_key_;
  std::optional<MicrophoneTest> microphone_test_;
  std::unique_ptr<platform::InputSourceWatch> input_sources_;
};

}  // namespace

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
  BackendChoice backends = choose_session_backends();
  if (!backends.usable) return 1;
  // Only a program that goes on to run tells that it cannot be reached: a
  // session with neither display nor bus gets the one line that matters.
  if (!remote) report(remote.error().message);

  auto program = Program::make(options, std::move(backends), remote ? remote.value().get() : nullptr);
  if (!program) return fail_to_run(program.error());
  auto context = platform::build_shell_context(sorrelvane_shell_config());
  if (!context) {
    report("building the shell context failed: " + context.error().message);
    return CONTEXT_BUILD_FAILED;
  }
  auto ran = platform::run_shell(std::move(context).value(), program.value()->shell_setup());
  if (!ran) return fail_to_run(ran.error());
  return program.value()->quit(ran.value());
}

}  // namespace sorrelvane
