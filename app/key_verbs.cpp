#include "app/key_verbs.h"

#include <string>

#include "app/shell_config.h"
#include "common/diagnostics.h"

namespace sorrelvane {

std::optional<platform::RemoteCommand> key_verb_command(std::string_view verb) {
  if (verb == "press") return platform::RemoteCommand::Press;
  if (verb == "release") return platform::RemoteCommand::Release;
  if (verb == "toggle") return platform::RemoteCommand::Toggle;
  if (verb == "cancel") return platform::RemoteCommand::Cancel;
  return std::nullopt;
}

int run_key_verb(std::string_view verb, platform::RemoteCommand command) {
  auto sent = platform::send_remote_command(APP_IDENTIFIER, command);
  if (sent) return 0;
  const std::string prefix = std::string(verb) + ": ";
  // Unavailable is read as no instance to receive the command; other errors keep their own message
  // after the verb.
  if (sent.error().kind == ErrorKind::Unavailable)
    report(prefix + "Sorrelvane is not running; start it first");
  else
    report(prefix + sent.error().message);
  return 1;
}

}  // namespace sorrelvane
