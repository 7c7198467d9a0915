/*
 * Keeps recent dictation results in memory, mirrors them to one JSON file and answers the page's
 * history commands. The constructor loads the file; from then on a History reads from its vector
 * and only writes or removes the file. One mutex guards the entries, the next id and the closed
 * flag, while the disk work is queued on the background writer. Each add queues a snapshot of the
 * whole list and clear queues a removal, so their order in that queue decides what is left on
 * disk.
 */
#include "app/history.h"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <limits>
#include <system_error>

#include "app/background_writes.h"
#include "app/command_args.h"
#include "common/diagnostics.h"
#include "common/files.h"
#include "platform/paths.h"

namespace sorrelvane {
namespace {

namespace fs = std::filesystem;

// Generous for MAX_HISTORY_SIZE long dictations; a larger file is not ours.
constexpr uint64_t MAX_HISTORY_BYTES = 64ull * 1024 * 1024;

// An item with a missing or mistyped field gives nothing, so one damaged entry costs only itself.
// The parser marks 5 as unsigned but not -5, so a negative id is refused, while a negative time is
// accepted.
std::optional<HistoryEntry> entry_from(const nlohmann::json& item) {
  if (!item.is_object()) return std::nullopt;
  auto id = item.find("id"), time = item.find("time"), text = item.find("text");
  if (id == item.end() || !id->is_number_unsigned() || time == item.end() || !time->is_number_integer() ||
      text == item.end() || !text->is_string())
    return std::nullopt;
  return HistoryEntry{id->get<uint64_t>(), time->get<int64_t>(), text->get<std::string>()};
}

std::vector<HistoryEntry> entries_in(const fs::path& file) {
  auto text = read_regular_file(file, MAX_HISTORY_BYTES);
  if (!text) return {};
  // With exceptions off, a syntax error yields a discarded value. The is_object() test below turns
  // that down, so a broken file reads as an empty history.
  auto document = nlohmann::json::parse(text.value(), nullptr, /*allow_exceptions=*/false);
  std::vector<HistoryEntry> entries;
  if (!document.is_object() || !document.contains("entries") || !document["entries"].is_array()) return entries;
  for (const auto& item : document["entries"])
    if (auto entry = entry_from(item)) entries.push_back(std::move(*entry));
  return entries;
}

// The array keeps the newest-first order of the vector. Loading depends on it, because the
// constructor trims from the back.
nlohmann::json document_of(const std::vector<HistoryEntry>& entries) {
  auto items = nlohmann::json::array();
  for (const auto& entry : entries) items.push_back({{"id", entry.id}, {"time", entry.time_ms}, {"text", entry.text}});
  return {{"entries", std::move(items)}};
}

bool holds_ignoring_case(std::string_view text, std::string_view query) {
  // Bytes go through unsigned char because std::tolower is undefined for negative values other
  // than EOF, and non-ASCII UTF-8 bytes are negative where char is signed.
  auto lower = [](char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); };
  // An empty query needs its own test: the search would return an empty range for it, which
  // otherwise means not found.
  return query.empty() || !std::ranges::search(text, query, {}, lower, lower).empty();
}

}  // namespace

// The file is read through file_, since the parameter has been moved from; this relies on file_
// being declared before entries_. A size of 0 becomes 1.
History::History(fs::path file, size_t size)
    : file_(std::move(file)), size_(std::clamp<size_t>(size, 1, MAX_HISTORY_SIZE)), entries_(entries_in(file_)) {
  if (entries_.size() > size_) entries_.resize(size_);
  // One above the highest id kept: ids 7 and 5 make the next one 8. An empty history starts at 1.
  for (const auto& entry : entries_) next_id_ = std::max(next_id_, entry.id + 1);
}

void History::add(std::string text, int64_t time_ms) {
  std::lock_guard lock(mutex_);
  // Read under the lock that close() takes to set it, so once close() has released the lock no add
  // can queue another save.
  if (closed_) return;
  entries_.insert(entries_.begin(), HistoryEntry{next_id_++, time_ms, std::move(text)});
  if (entries_.size() > size_) entries_.resize(size_);
  // Queued with the lock still held, so that snapshots from two threads are queued in the order of
  // their changes and an older list cannot replace a newer one.
  save_in_background(document_of(entries_));
}

// The writer runs the saves and the clear in the order they were asked for.
void History::save_in_background(nlohmann::json document) const {
  // The job owns its path and document and does not touch this object, so it may run without the
  // lock.
  write_in_background([file = file_, document = std::move(document)] {
    // Bytes that are not UTF-8 are written as U+FFFD; the default handler would throw inside the
    // job instead.
    const std::string text = document.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    if (!replace_file_atomically(file, text)) report("cannot save the history: " + file.string());
  });
}

std::vector<HistoryEntry> History::list(std::string_view query) const {
  std::lock_guard lock(mutex_);
  std::vector<HistoryEntry> found;
  std::ranges::copy_if(entries_, std::back_inserter(found),
                       [query](const HistoryEntry& entry) { return holds_ignoring_case(entry.text, query); });
  return found;
}

std::optional<std::string> History::text(uint64_t id) const {
  std::lock_guard lock(mutex_);
  auto entry = std::ranges::find(entries_, id, &HistoryEntry::id);
  if (entry == entries_.end()) return std::nullopt;
  return entry->text;
}

Result<void> History::clear() {
  {
    // The lock ends with this block, so other threads are not held up during the wait for the disk
    // below.
    std::lock_guard lock(mutex_);
    entries_.clear();
  }
  write_in_background([file = file_] {
    std::error_code ec;
    fs::remove(file, ec);
  });
  wait_for_background_writes();
  std::error_code ec;
  // Success is judged by the path itself, so a file that never existed counts as cleared.
  // symlink_status does not follow links, so a dangling link still counts as present, and a status
  // that cannot be read is an error too.
  if (fs::symlink_status(file_, ec).type() != fs::file_type::not_found)
    return make_error(file_.string() + ": cannot be removed");
  return {};
}

Result<void> History::close() {
  {
    std::lock_guard lock(mutex_);
    // Set before clearing. An add that came first has already queued its save, which the removal
    // then follows; a later add returns early. In the reverse order, a result delivered in between
    // could write the file again.
    closed_ = true;
  }
  return clear();
}

std::optional<fs::path> history_file_path() {
  auto base = platform::data_dir();
  if (!base) return std::nullopt;
  const fs::path folder = *base / "Sorrelvane";
  std::error_code ec;
  fs::create_directories(folder, ec);
  // A creation error matters only if the folder is not there as a directory afterwards.
  if (ec && !fs::is_directory(folder, ec)) return std::nullopt;
  return folder / "history.json";
}

namespace {

Result<nlohmann::json> run_history_list(const History& history, const nlohmann::json& args) {
  std::string query;
  // The query is optional: when it is missing or not a string, it stays empty and every entry is
  // listed.
  if (auto given = args.find("query"); given != args.end() && given->is_string()) query = given->get<std::string>();
  auto items = nlohmann::json::array();
  for (const auto& entry : history.list(query))
    items.push_back({{"id", entry.id}, {"time", entry.time_ms}, {"text", entry.text}});
  return items;
}

Result<nlohmann::json> run_history_copy(const History& history, const CopyText& copy_text, const nlohmann::json& args) {
  auto id = whole_number_arg(args, "history_copy", "id", 0, std::numeric_limits<int64_t>::max());
  if (!id) return id.error();
  // The reader accepts 0 to INT64_MAX, so the cast cannot change the value. An entry dropped since
  // the page listed it ends in the error below.
  auto text = history.text(static_cast<uint64_t>(id.value()));
  if (!text) return make_error("history_copy: no entry " + std::to_string(id.value()));
  if (auto copied = copy_text(*text); !copied) return copied.error();
  return nlohmann::json(nullptr);
}

}  // namespace

std::optional<Result<nlohmann::json>> handle_history_command(History* history, const CopyText& copy_text,
                                                             std::string_view name, const nlohmann::json& args) {
  // Names are tested before the null pointer, so another handler's command is still passed on
  // while history is off.
  if (name != "history_list" && name != "history_copy" && name != "history_clear") return std::nullopt;
  if (!history) return make_error("history is off");
  if (name == "history_list") return run_history_list(*history, args);
  if (name == "history_copy") return run_history_copy(*history, copy_text, args);
  if (auto cleared = history->clear(); !cleared) return cleared.error();
  return nlohmann::json(nullptr);
}

}  // namespace sorrelvane
