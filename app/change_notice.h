// A setter's word that something another part shows has changed: the tray
// listens to the state it draws, so no caller has to tell it.
#pragma once

#include <functional>
#include <utility>

namespace sorrelvane {

class ChangeNotice {
 public:
  // One listener; the last one set. Set it before any thread can raise the
  // notice, and clear it before the listener goes.
  void listen(std::function<void()> listener) { listener_ = std::move(listener); }
  // Any thread; the listener decides where its work runs.
  void raise() const {
    if (listener_) listener_();
  }

 private:
  std::function<void()> listener_;
};

}  // namespace sorrelvane
