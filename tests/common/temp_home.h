// Test helpers: a scoped environment variable, a temporary folder and a
// temporary home folder.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace sorrelvane {

class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    value ? ::setenv(name, value, 1) : ::unsetenv(name);
  }
  ~ScopedEnv() { old_ ? ::setenv(name_.c_str(), old_->c_str(), 1) : ::unsetenv(name_.c_str()); }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::optional<std::string> old_;
};

// A fresh folder in the system's temporary folder, named prefix + six
// random characters, removed with all it holds when dropped.
class TempDir {
 public:
  explicit TempDir(std::string_view prefix = "sorrelvane-") {
    std::string name = (std::filesystem::temp_directory_path() / prefix).string() + "XXXXXX";
    if (!::mkdtemp(name.data())) throw std::runtime_error("mkdtemp " + name);
    path_ = name;
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// A fresh folder used as HOME, with the XDG variables cleared, for one test.
class TempHome {
 public:
  TempHome()
      : home_("HOME", folder_.path().c_str()), data_("XDG_DATA_HOME", nullptr), config_("XDG_CONFIG_HOME", nullptr) {}
  const std::filesystem::path& path() const { return folder_.path(); }

 private:
  TempDir folder_{"sorrelvane-home-"};
  ScopedEnv home_;
  ScopedEnv data_;
  ScopedEnv config_;
};

}  // namespace sorrelvane
