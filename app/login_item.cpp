#include "app/login_item.h"

#include <string>
#include <system_error>
#include <utility>

namespace sorrelvane {
namespace {

class BuildTreeLoginItem final : public platform::LoginItem {
 public:
  BuildTreeLoginItem(std::unique_ptr<platform::LoginItem> item, std::filesystem::path executable)
      : item_(std::move(item)), executable_(std::move(executable)) {}

  Result<bool> is_enabled() override { return item_->is_enabled(); }
  Result<void> enable() override {
    return make_error("login item: " + executable_.string() +
                      " runs from a build folder; install Sorrelvane to start it at login");
  }
  Result<void> disable() override { return item_->disable(); }

 private:
  std::unique_ptr<platform::LoginItem> item_;
  std::filesystem::path executable_;
};

}  // namespace

bool in_build_tree(const std::filesystem::path& executable) {
  std::error_code ec;
  // For /src/build/app/sorrelvane this looks in /src/build/app, then in /src/build. With ec, a
  // folder that cannot be examined counts as holding no cache file instead of throwing.
  for (auto folder = executable.parent_path(); !folder.empty(); folder = folder.parent_path()) {
    if (std::filesystem::exists(folder / "CMakeCache.txt", ec)) return true;
    // The parent of the root is the root itself, so an absolute path would loop forever without
    // this; a relative one ends at the empty path.
    if (folder == folder.root_path()) break;
  }
  return false;
}

std::unique_ptr<platform::LoginItem> login_item_for(const std::filesystem::path& executable,
                                                    const std::string& app_id) {
  auto item = platform::make_login_item(app_id, LOGIN_ITEM_NAME, executable);
  if (!in_build_tree(executable)) return item;
  return std::make_unique<BuildTreeLoginItem>(std::move(item), executable);
}

Result<void> adopt_former_login_item(const std::filesystem::path& executable, platform::LoginItem& item) {
  if (in_build_tree(executable)) return {};
  auto moved = platform::move_former_login_item(FORMER_LOGIN_ITEM_ID, item);
  if (!moved) return moved.error();
  return {};
}

}  // namespace sorrelvane
