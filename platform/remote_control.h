// The program's remote-control interface: how a second start (or a command
// line verb) reaches the instance that is already running.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "common/result.h"

namespace sorrelvane::platform {

// What another process of the same user may ask the running instance to do:
// show its pill (a second start), or the dictation key went down, went up, or
// flipped (for desktops whose shortcuts run a command on the press only), or
// the dictation under way is to be cancelled.
enum class RemoteCommand { ShowPill, Press, Release, Toggle, Cancel };

// The error send_remote_command gives when no process holds the identifier;
// its kind is Unavailable.
inline constexpr const char* REMOTE_NOT_RUNNING = "remote: no instance is running";

// Held by the one running instance for its whole run.
class RemoteControl {
 public:
  virtual ~RemoteControl() = default;
  // Commands arrive on the UI thread; until a handler is set they are
  // refused.
  virtual void set_handler(std::function<void(RemoteCommand)> handler) = 0;
};

// Makes this process the application's one instance, named by its reverse-
// DNS identifier. A null pointer when another instance already holds it.
// UI thread, before the event loop runs. Errors carry the tag "remote: ".
Result<std::unique_ptr<RemoteControl>> claim_remote_control(const std::string& app_id);

// Sends a command to the instance holding the identifier and waits for its
// answer.
Result<void> send_remote_command(const std::string& app_id, RemoteCommand command);

}  // namespace sorrelvane::platform
