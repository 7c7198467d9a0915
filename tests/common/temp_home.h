// Test helpers: a scoped environment variable and a temporary home folder.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <random>
#include <string>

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

// A fresh folder used as HOME, with the XDG variables cleared, for one test.
class TempHome {
 public:
  TempHome()
      : path_(std::filesystem::temp_directory_path() / ("sorrelvane-home-" + std::to_string(std::random_device{}()))),
        home_("HOME", path_.c_str()),
        data_("XDG_DATA_HOME", nullptr),
        config_("XDG_CONFIG_HOME", nullptr) {
    std::filesystem::create_directories(path_);
  }
  ~TempHome() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
  ScopedEnv home_;
  ScopedEnv data_;
  ScopedEnv config_;
};

}  // namespace sorrelvane
