#include "platform/login_item.h"

#include <glib.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <system_error>

#include "common/files.h"
#include "platform/xdg/autostart.h"
#include "platform/paths.h"

namespace sorrelvane::gtk {

std::optional<std::filesystem::path> autostart_entry_path(const std::string& id) {
  auto config = platform::config_dir();
  if (!config) return std::nullopt;
  return *config / "autostart" / (id + ".desktop");
}

namespace {

// The string escapes of the desktop-entry file format.
std::string desktop_string_value(std::string_view text) {
  std::string value;
  for (char c : text) {
    switch (c) {
      case '\\': value += "\\\\"; break;
      case '\n': value += "\\n"; break;
      case '\t': value += "\\t"; break;
      case '\r': value += "\\r"; break;
      default: value += c;
    }
  }
  return value;
}

}  // namespace

std::string desktop_exec_value(const std::filesystem::path& program) {
  // Quoting rule of the Exec key: within double quotes, " ` $ and \ take a
  // backslash; % is doubled since it introduces field codes.
  std::string quoted = "\"";
  for (char c : program.string()) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
    if (c == '%') quoted += '%';
    quoted += c;
  }
  quoted += '"';
  // The string escapes of the file format apply on top of the quoting.
  return desktop_string_value(quoted);
}

// A command the search path finds is written as the user would type it, like
// the installed launcher does, so the entry names the command, not the folder
// a package happens to keep it in.
std::filesystem::path autostart_program(const std::filesystem::path& program, std::string_view search_path) {
  std::error_code ec;
  const auto name = program.filename();
  for (size_t start = 0; start <= search_path.size();) {
    size_t end = std::min(search_path.find(':', start), search_path.size());
    const std::filesystem::path folder(search_path.substr(start, end - start));
    start = end + 1;
    // Relative entries depend on the folder the session starts in.
    if (!folder.is_absolute() || ::access((folder / name).c_str(), X_OK) != 0) continue;
    return std::filesystem::equivalent(folder / name, program, ec) ? name : program;
  }
  return program;
}

std::string autostart_entry(const std::string& name, const std::filesystem::path& program, const std::string& icon) {
  const char* search_path = std::getenv("PATH");
  const auto started = autostart_program(program, search_path ? search_path : "");
  return "[Desktop Entry]\n"
         "Type=Application\n"
         "Name=" + name + "\n"
         "Icon=" + icon + "\n"
         "Exec=" + desktop_exec_value(started) + "\n"
         "TryExec=" + desktop_string_value(started.string()) + "\n"
         "Terminal=false\n"
         "X-GNOME-Autostart-enabled=true\n";
}

namespace {

// Desktops switch an entry off without deleting it: Hidden=true, or GNOME's
// X-GNOME-Autostart-enabled=false. An entry that does not parse starts nothing.
bool autostart_entry_active(const std::filesystem::path& path) {
  std::unique_ptr<GKeyFile, decltype(&g_key_file_free)> file(g_key_file_new(), g_key_file_free);
  if (!g_key_file_load_from_file(file.get(), path.c_str(), G_KEY_FILE_NONE, nullptr)) return false;
  const auto flag = [&](const char* key, bool otherwise) {
    GError* error = nullptr;
    bool value = g_key_file_get_boolean(file.get(), G_KEY_FILE_DESKTOP_GROUP, key, &error);
    if (error) {
      g_error_free(error);
      return otherwise;
    }
    return value;
  };
  return !flag(G_KEY_FILE_DESKTOP_KEY_HIDDEN, false) && flag("X-GNOME-Autostart-enabled", true);
}

class AutostartLoginItem final : public platform::LoginItem {
 public:
  AutostartLoginItem(std::string id, std::string name, std::filesystem::path program)
      : id_(std::move(id)), name_(std::move(name)), program_(std::move(program)) {}

  Result<bool> is_enabled() override {
    auto path = entry_path();
    if (!path) return path.error();
    std::error_code ec;
    bool exists = std::filesystem::exists(path.value(), ec);
    if (ec) return make_error("login item: " + ec.message());
    return exists && autostart_entry_active(path.value());
  }

  Result<void> enable() override {
    auto path = entry_path();
    if (!path) return path.error();
    if (auto created = create_private_folders(path.value().parent_path()); !created)
      return with_prefix("login item: ", created.error());
    if (!replace_file_atomically(path.value(), autostart_entry(name_, program_, id_)))
      return make_error("login item: cannot write " + path.value().string());
    return {};
  }

  Result<void> disable() override {
    auto path = entry_path();
    if (!path) return path.error();
    std::error_code ec;
    std::filesystem::remove(path.value(), ec);  // an absent entry is already disabled
    if (ec) return make_error("login item: " + ec.message());
    return {};
  }

 private:
  Result<std::filesystem::path> entry_path() const {
    auto path = autostart_entry_path(id_);
    if (!path) return make_error("login item: no home folder");
    return *path;
  }

  std::string id_;
  std::string name_;
  std::filesystem::path program_;
};

}  // namespace
}  // namespace sorrelvane::gtk

namespace sorrelvane::platform {

std::unique_ptr<LoginItem> make_login_item(const std::string& id, const std::string& name,
                                           const std::filesystem::path& program) {
  return std::make_unique<gtk::AutostartLoginItem>(id, name, program);
}

Result<bool> move_former_login_item(const std::string& former_id, LoginItem& item) {
  auto former = gtk::autostart_entry_path(former_id);
  std::error_code ec;
  if (!former || !std::filesystem::exists(*former, ec)) return false;
  if (gtk::autostart_entry_active(*former)) {
    if (auto written = item.enable(); !written) return written.error();
  }
  std::filesystem::remove(*former, ec);
  if (ec) return make_error("login item: " + ec.message());
  return true;
}

}  // namespace sorrelvane::platform
