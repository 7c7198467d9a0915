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

// id: the application's id, which names the entry (as the installed launcher
// is named) and its icon; name: the product name session settings show;
// program: what the login item starts, with no arguments.
std::unique_ptr<LoginItem> make_login_item(const std::string& id, const std::string& name,
                                           const std::filesystem::path& program);

// Moves an entry an earlier version wrote as <former_id>.desktop to item's
// name: an active one becomes item's entry, written afresh; a switched-off one
// is dropped. True when there was one to move. A failed write keeps the former entry.
Result<bool> move_former_login_item(const std::string& former_id, LoginItem& item);

}  // namespace sorrelvane::platform
