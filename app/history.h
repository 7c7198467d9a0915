// The dictation history the user chose to keep: the last results, newest
// first, in one file of the data folder that only the user may read. Off by
// default; with it off nothing is ever written and the tray's Recent stays
// in memory.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/result.h"

namespace sorrelvane {

inline constexpr size_t DEFAULT_HISTORY_SIZE = 100;
// More than any settings page offers; a bound on the file the program reads.
inline constexpr size_t MAX_HISTORY_SIZE = 10000;

struct HistoryEntry {
  uint64_t id = 0;       // unique within the file, never reused
  int64_t time_ms = 0;   // when it was delivered, milliseconds since the epoch
  std::string text;
  bool operator==(const HistoryEntry&) const = default;
};

class History {
 public:
  // Reads what `file` holds (nothing when it is missing or not ours) and
  // keeps at most `size` entries.
  History(std::filesystem::path file, size_t size);

  // Any thread. Adds the text as the newest entry, drops the oldest beyond
  // the size, then writes the file whole (atomically, mode 0600) on the
  // background writer.
  void add(std::string text, int64_t time_ms);
  // Newest first; with a query, only the entries whose text holds it,
  // letters compared without case (ASCII).
  std::vector<HistoryEntry> list(std::string_view query = {}) const;
  std::optional<std::string> text(uint64_t id) const;
  // Forgets every entry and removes the file; an error when it stays.
  Result<void> clear();
  // clear, and every later add is ignored: for a history switched off while
  // a dictation may still be delivering into it.
  Result<void> close();

 private:
  void save_in_background(nlohmann::json document) const;

  const std::filesystem::path file_;
  const size_t size_;
  mutable std::mutex mutex_;
  std::vector<HistoryEntry> entries_;  // newest first
  uint64_t next_id_ = 1;
  bool closed_ = false;
};

// "history.json" in the program's data folder; nothing without a home folder.
std::optional<std::filesystem::path> history_file_path();

// The page commands over a history: "history_list" {query}, "history_copy"
// {id} (the text, which copy_text puts on the clipboard), "history_clear".
// Nothing for other names; every command fails while history is off (null).
using CopyText = std::function<Result<void>(const std::string& text)>;
std::optional<Result<nlohmann::json>> handle_history_command(History* history, const CopyText& copy_text,
                                                             std::string_view name, const nlohmann::json& args);

}  // namespace sorrelvane
