// The page's side of the shell: the global object window.sorrelvane, and the
// scripts that carry replies and events into the page.
//
//   window.sorrelvane.invoke(command, args) -> Promise of the JSON result;
//                                              rejects with the error text
//   window.sorrelvane.listen(event, handler) -> Promise of an unlisten function;
//                                              handler({event, payload})
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/shell.h"

namespace sorrelvane::gtk {

// Name of the script message handler the page posts its calls to.
inline constexpr const char* BRIDGE_HANDLER = "sorrelvane";

// Injected into the top frame at document start.
extern const char* const BRIDGE_SCRIPT;

// One page call as the bridge script posts it: {"id":N,"call":"<JSON text of
// {command, args}>"}, so that a call whose text cannot be read still has the
// id its rejection needs.
struct PageCall {
  int64_t id = 0;
  std::string command;
  nlohmann::json args;
  // Why the call cannot run; empty when it can.
  std::string refusal{};
};

// Nothing for a message without an id, which the bridge script never sends.
std::optional<PageCall> parse_page_call(std::string_view message);

// Settles the call's promise: resolves with the result, rejects with the
// error text or "command <name> not found".
std::string reply_script(const PageCall& call, const platform::CommandReply& reply);
// Rejects a call with its refusal.
std::string refusal_script(const PageCall& call);

// Delivers an event to the page's listeners; nothing when the payload is not
// JSON.
std::optional<std::string> event_script(std::string_view event, std::string_view json_payload);

}  // namespace sorrelvane::gtk
