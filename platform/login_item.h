// Start at login: an XDG autostart entry in the user's own configuration.
#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "common/result.h"

namespace sorrelvane::platform {

class LoginItem {
 public:
  virtual ~LoginItem() = default;
  virtual Result<bool> is_enabled() = 0;
  virtual Result<void> enable() = 0;
  virtual Result<void> disable() = 0;
};

// name: the product name; program: what the login item starts, with no
// arguments; icon: the installed icon's name, for desktops that show one.
std::unique_ptr<LoginItem> make_login_item(const std::string& name, const std::filesystem::path& program,
                                           const std::string& icon);

}  // namespace sorrelvane::platform
