/*
 * Joins the page's JavaScript to native commands and events by building and parsing text; running
 * the scripts is left to the caller. In the page, invoke stores a promise under a fresh id and
 * posts the call as JSON, which parse_page_call turns into a PageCall. reply_script carries the
 * same id back, so the page can find and settle that promise. event_script goes the other way
 * unasked, reaching the handlers added with listen.
 */
#include "platform/linux/script_bridge.h"

namespace sorrelvane::gtk {
namespace {

// JSON text that is also a safe script literal: ASCII only (no raw U+2028),
// invalid UTF-8 replaced rather than thrown on.
std::string script_literal(const nlohmann::json& value) {
  return value.dump(-1, ' ', /*ensure_ascii=*/true, nlohmann::json::error_handler_t::replace);
}

}  // namespace

// The first line makes a second run harmless to calls in flight: it would otherwise start with an
// empty pending map and ids from 1 again. emit walks a copy of the list, so a handler may remove
// itself while being called.
const char* const BRIDGE_SCRIPT = R"JS((() => {
  if (window.sorrelvane) return;
  const pending = new Map();
  const listeners = new Map();
  let nextCall = 1;
  Object.defineProperty(window, "__sorrelvane_native", {
    value: Object.freeze({
      reply(id, ok, value) {
        const call = pending.get(id);
        if (!call) return;
        pending.delete(id);
        if (ok) call.resolve(value); else call.reject(value);
      },
      emit(event, payload) {
        for (const entry of [...(listeners.get(event) || [])]) {
          try { entry.handler({ event, payload }); } catch (error) { console.error(error); }
        }
      },
    }),
  });
  Object.defineProperty(window, "sorrelvane", {
    value: Object.freeze({
      invoke(command, args = {}) {
        return new Promise((resolve, reject) => {
          const id = nextCall++;
          pending.set(id, { resolve, reject });
          try {
            window.webkit.messageHandlers.sorrelvane.postMessage(JSON.stringify({ id, command: String(command), args }));
          } catch (error) {
            pending.delete(id);
            reject(String(error));
          }
        });
      },
      listen(event, handler) {
        const entry = { handler };
        const entries = listeners.get(event) || [];
        entries.push(entry);
        listeners.set(event, entries);
        return Promise.resolve(() => {
          const at = entries.indexOf(entry);
          if (at >= 0) entries.splice(at, 1);
        });
      },
    }),
  });
})();)JS";

std::optional<PageCall> parse_page_call(std::string_view message) {
  // With exceptions off, malformed text yields a discarded value, which is not an object and so
  // ends in nullopt.
  auto call = nlohmann::json::parse(message, nullptr, /*allow_exceptions=*/false);
  if (!call.is_object()) return std::nullopt;
  auto id = call.find("id");
  auto command = call.find("command");
  if (id == call.end() || !id->is_number_integer() || command == call.end() || !command->is_string())
    return std::nullopt;
  auto args = call.find("args");
  return PageCall{id->get<int64_t>(), command->get<std::string>(), args == call.end() ? nlohmann::json() : *args};
}

// An empty reply means no such command. Call 7 to an unknown "foo" gives reply(7, false, "command
// foo not found"), which rejects the promise.
std::string reply_script(const PageCall& call, const platform::CommandReply& reply) {
  bool ok = reply && reply->ok();
  nlohmann::json value = !reply        ? nlohmann::json("command " + call.command + " not found")
                         : reply->ok() ? reply->value()
                                       : nlohmann::json(reply->error().message);
  return "window.__sorrelvane_native?.reply(" + std::to_string(call.id) + ", " + (ok ? "true" : "false") + ", " +
         script_literal(value) + ");";
}

std::optional<std::string> event_script(std::string_view event, std::string_view json_payload) {
  // Parsing and writing the payload out again lets only valid JSON into the script; anything else
  // gives nullopt.
  auto payload = nlohmann::json::parse(json_payload, nullptr, /*allow_exceptions=*/false);
  if (payload.is_discarded()) return std::nullopt;
  return "window.__sorrelvane_native?.emit(" + script_literal(std::string(event)) + ", " + script_literal(payload) +
         ");";
}

}  // namespace sorrelvane::gtk
