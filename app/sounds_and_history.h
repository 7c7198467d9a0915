// The two choices that follow each dictation besides the pill: the start
// and stop sounds and the kept history. Read once at start-up, switched at
// once while the program runs (the settings page), and read by the
// dictation's thread, so each is held behind a lock of its own.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

#include "app/history.h"
#include "app/settings.h"
#include "platform/shell.h"
#include "platform/sounds.h"

namespace sorrelvane {

using OpenSoundPlayer = std::function<Result<std::unique_ptr<platform::SoundPlayer>>()>;

class SoundsAndHistory {
 public:
  // `open_player` makes the session's player, the first time sounds are on.
  SoundsAndHistory(const Settings& settings, OpenSoundPlayer open_player);

  // Any thread.
  void play(platform::Sound sound);
  void keep(std::string_view text, int64_t time_ms);
  std::shared_ptr<History> history() const;

  // What is in use now, as the settings page shows it. UI thread.
  struct InUse {
    bool sounds = false;
    bool history = false;
    size_t history_size = DEFAULT_HISTORY_SIZE;
  };
  InUse in_use() const;

  // UI thread: applied at once, then saved in the background. A player that
  // cannot be opened fails the change, which is then not saved.
  Result<void> set_sounds(bool on);
  // Turning the history off forgets it and removes its file: off means
  // nothing of the dictations is on the disk. Without a size the one in use
  // stays.
  Result<void> set_history(bool on, std::optional<size_t> size);

 private:
  Result<void> use_sounds(bool on);
  Result<void> use_history(bool on, size_t size);

  const OpenSoundPlayer open_player_;
  mutable std::mutex sounds_mutex_;
  std::shared_ptr<platform::SoundPlayer> player_;  // kept once opened
  bool sounds_on_ = false;
  mutable std::mutex history_mutex_;
  std::shared_ptr<History> history_;  // null while off
  size_t history_size_ = DEFAULT_HISTORY_SIZE;  // UI thread
};

// "set_sounds" {"on": bool}, "set_history" {"on": bool, "size": n (optional,
// 1..MAX_HISTORY_SIZE)}, and the history's own commands (history.h), whose
// copy goes through `copy_text`. Nothing for other names.
platform::CommandReply handle_sounds_and_history_command(SoundsAndHistory& choices, const CopyText& copy_text,
                                                         std::string_view name, const nlohmann::json& args);

}  // namespace sorrelvane
