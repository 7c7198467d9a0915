// The last few delivered texts, for the tray's "Recent" submenu. Kept in
// memory only: dictated text is never written to disk.
#pragma once

#include <deque>
#include <mutex>
#include <string>
#include <vector>

namespace sorrelvane {

inline constexpr size_t RECENT_RESULTS = 5;
inline constexpr size_t RECENT_LABEL_CHARACTERS = 40;

class RecentResults {
 public:
  // Any thread. The newest comes first; the oldest beyond five is dropped.
  void add(std::string text) {
    std::lock_guard lock(mutex_);
    texts_.push_front(std::move(text));
    if (texts_.size() > RECENT_RESULTS) texts_.pop_back();
  }
  void clear() {
    std::lock_guard lock(mutex_);
    texts_.clear();
  }
  // Newest first.
  std::vector<std::string> list() const {
    std::lock_guard lock(mutex_);
    return {texts_.begin(), texts_.end()};
  }

 private:
  mutable std::mutex mutex_;
  std::deque<std::string> texts_;
};

// A menu label for a text: its first 40 characters (code points), tabs as
// spaces and each run of line breaks as " ⏎ ", with "…" when cut.
std::string recent_label(const std::string& text);

}  // namespace sorrelvane
