/*
 * Switches sounds and history on or off while the program runs, and routes the page's commands for
 * them. The use_ methods change what is in memory; the set_ methods call them first and queue the
 * settings write only on success. Player and history sit behind separate mutexes and are handed
 * out as shared pointers, so a caller can go on using one that is being switched off.
 */
#include "app/sounds_and_history.h"

#include <algorithm>

#include "app/background_writes.h"
#include "app/command_args.h"
#include "common/diagnostics.h"

namespace sorrelvane {

// Calls the use_ methods rather than the set_ ones, so starting up does not write the settings
// back.
SoundsAndHistory::SoundsAndHistory(const Settings& settings, OpenSoundPlayer open_player)
    : open_player_(std::move(open_player)) {
  // At start-up a failure is said once and the program goes on without.
  if (auto sounds = use_sounds(settings.sounds.value_or(false)); !sounds) report(sounds.error().message);
  // The size the history keeps, as the settings page shows it.
  history_size_ = std::clamp(static_cast<size_t>(settings.history_size.value_or(DEFAULT_HISTORY_SIZE)), size_t{1},
                             MAX_HISTORY_SIZE);
  if (auto history = use_history(settings.history.value_or(false), history_size_); !history)
    report(history.error().message);
}

void SoundsAndHistory::play(platform::Sound sound) {
  std::shared_ptr<platform::SoundPlayer> player;
  {
    // The lock covers only the copy of the pointer, so playing does not hold up a switch of the
    // sounds.
    std::lock_guard lock(sounds_mutex_);
    if (sounds_on_) player = player_;
  }
  if (player) player->play(sound);
}

void SoundsAndHistory::keep(std::string_view text, int64_t time_ms) {
  if (auto kept = history()) kept->add(std::string(text), time_ms);
}

std::shared_ptr<History> SoundsAndHistory::history() const {
  std::lock_guard lock(history_mutex_);
  return history_;
}

SoundsAndHistory::InUse SoundsAndHistory::in_use() const {
  std::lock_guard lock(sounds_mutex_);
  // history() takes history_mutex_ while sounds_mutex_ is held; code that needs both must lock in
  // this order or risk a deadlock.
  return {.sounds = sounds_on_, .history = history() != nullptr, .history_size = history_size_};
}

Result<void> SoundsAndHistory::use_sounds(bool on) {
  std::lock_guard lock(sounds_mutex_);
  // The player is opened at the first switch-on and kept when sounds go off, so later switches
  // reuse it. A failed opening returns before sounds_on_ changes.
  if (on && !player_) {
    auto opened = open_player_();
    if (!opened) return opened.error();
    player_ = std::move(opened).value();
  }
  sounds_on_ = on;
  return {};
}

Result<void> SoundsAndHistory::use_history(bool on, size_t size) {
  std::shared_ptr<History> before = history();
  if (!on) {
    {
      std::lock_guard lock(history_mutex_);
      history_.reset();
    }
    // Closed after the lock is released, so other threads can call history() meanwhile; they get
    // null.
    return before ? before->close() : Result<void>();
  }
  auto file = history_file_path();
  if (!file) return make_error("history: no data folder; results are not kept");
  // The file as the saves already asked for left it.
  wait_for_background_writes();
  auto kept = std::make_shared<History>(std::move(*file), size);
  std::lock_guard lock(history_mutex_);
  history_ = std::move(kept);
  return {};
}

Result<void> SoundsAndHistory::set_sounds(bool on) {
  if (auto used = use_sounds(on); !used) return used;
  change_settings_in_background([on](Settings& settings) { settings.sounds = on; });
  return {};
}

Result<void> SoundsAndHistory::set_history(bool on, std::optional<size_t> size) {
  // Without a size the current one stays: set_history(true, 50) and later set_history(true, {})
  // both keep 50 results.
  if (auto used = use_history(on, size.value_or(history_size_)); !used) return used;
  if (size) history_size_ = *size;
  change_settings_in_background([on, size](Settings& settings) {
    settings.history = on;
    if (size) settings.history_size = static_cast<int64_t>(*size);
  });
  return {};
}

namespace {

Result<std::optional<size_t>> size_arg(const nlohmann::json& args) {
  // A missing size is not an error: the empty optional leaves the size unchanged.
  if (!args.contains("size")) return std::optional<size_t>();
  auto size = whole_number_arg(args, "set_history", "size", 1, int64_t{MAX_HISTORY_SIZE});
  if (!size) return size.error();
  return std::optional<size_t>(static_cast<size_t>(size.value()));
}

Result<nlohmann::json> as_reply(const Result<void>& done) {
  if (!done) return done.error();
  return nlohmann::json(nullptr);
}

Result<nlohmann::json> run_set_history(SoundsAndHistory& choices, const nlohmann::json& args) {
  auto on = flag_arg(args, "set_history", "on");
  if (!on) return on.error();
  auto size = size_arg(args);
  if (!size) return size.error();
  return as_reply(choices.set_history(on.value(), size.value()));
}

}  // namespace

platform::CommandReply handle_sounds_and_history_command(SoundsAndHistory& choices, const CopyText& copy_text,
                                                         std::string_view name, const nlohmann::json& args) {
  if (name == "set_sounds") {
    auto on = flag_arg(args, name, "on");
    return on ? as_reply(choices.set_sounds(on.value())) : Result<nlohmann::json>(on.error());
  }
  if (name == "set_history") return run_set_history(choices, args);
  // The temporary shared pointer lives until the call returns, so the raw pointer stays valid even
  // if history is switched off meanwhile. It is null while history is off.
  return handle_history_command(choices.history().get(), copy_text, name, args);
}

}  // namespace sorrelvane
