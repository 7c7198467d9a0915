// `sorrelvane press`, `release` and `toggle`: the dictation key's edges sent
// to the running instance, for desktops where the program cannot watch the
// key itself and the user binds these commands in the compositor instead;
// and `sorrelvane cancel`, which cancels the dictation under way.
#pragma once

#include <optional>
#include <string_view>

#include "platform/remote_control.h"

namespace sorrelvane {

// The command a verb sends; nothing for any other word.
std::optional<platform::RemoteCommand> key_verb_command(std::string_view verb);

// Sends it and returns the exit status: 0 once the instance has it, else 1
// after one line on standard error.
int run_key_verb(std::string_view verb, platform::RemoteCommand command);

}  // namespace sorrelvane
