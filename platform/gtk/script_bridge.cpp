/*
 * Translates between the page's JavaScript and the native side's JSON. A page call comes in as
 * text, parse_page_call turns it into a PageCall, and reply_script or refusal_script builds the
 * script that settles the promise with the same id; event_script builds the one that reaches the
 * listeners. The functions only read or build text and keep no state: pending calls and listeners
 * live in the page, inside BRIDGE_SCRIPT.
 */
#include "platform/gtk/script_bridge.h"

namespace sorrelvane::gtk {
namespace {

// JSON text that is also a safe script literal: ASCII only (no raw U+2028),
// invalid UTF-8 replaced rather than thrown on.
std::string script_literal(const nlohmann::json& value) {
  return value.dump(-1, ' ', /*ensure_ascii=*/true, nlohmann::json::error_handler_t::replace);
}

}  // namespace

// invoke files the promise under a fresh id before posting, so that a reply finds it; reply
// removes the entry before settling it, so a second reply with that id does nothing. emit walks a
// copy of the listeners, because a handler may unlisten during the event and splice the live
// array. The surrogate check runs on the reparsed text, that is on what is really sent, after any
// toJSON.
const char* const BRIDGE_SCRIPT = R"JS((() => {
  if (window.sorrelvane) return;
  const pending = new Map();
  const listeners = new Map();
  let nextCall = 1;
  const loneSurrogate = /[\uD800-\uDBFF](?![\uDC00-\uDFFF])|(?:^|[^\uD800-\uDBFF])[\uDC00-\uDFFF]/;
  const wellFormed = (value) =>
    typeof value === "string" ? !loneSurrogate.test(value)
      : value !== null && typeof value === "object"
        ? Object.entries(value).every(([key, item]) => wellFormed(key) && wellFormed(item))
        : true;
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
      // Every call settles. The arguments travel as JSON text, checked
      // first: a string with half a UTF-16 surrogate pair has no UTF-8 form.
      invoke(command, args = {}) {
        return new Promise((resolve, reject) => {
          let call;
          try {
            call = JSON.stringify({ command: String(command), args });
            if (!wellFormed(JSON.parse(call))) throw "invalid text in the call: lone UTF-16 surrogate";
          } catch (error) {
            reject(String(error));
            return;
          }
          const id = nextCall++;
          pending.set(id, { resolve, reject });
          try {
            window.webkit.messageHandlers.sorrelvane.postMessage(JSON.stringify({ id, call }));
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
  auto envelope = nlohmann::json::parse(message, nullptr, /*allow_exceptions=*/false);
  // With exceptions off, unreadable text yields a discarded value, which is no object either, so
  // this one test covers both.
  if (!envelope.is_object()) return std::nullopt;
  auto id = envelope.find("id");
  auto text = envelope.find("call");
  if (id == envelope.end() || !id->is_number_integer() || text == envelope.end() || !text->is_string())
    return std::nullopt;
  PageCall page_call{id->get<int64_t>(), "", nullptr, ""};
  // Parsing checks the text: valid UTF-8, no escaped lone surrogate.
  auto call = nlohmann::json::parse(text->get<std::string>(), nullptr, /*allow_exceptions=*/false);
  auto command = call.is_object() ? call.find("command") : call.end();
  if (!call.is_object() || command == call.end() || !command->is_string()) {
    // The id is known by now, so the promise can still be rejected: {"id":7,"call":"[]"} comes
    // back as call 7 with this refusal and an empty command.
    page_call.refusal = "invalid call: not a command with arguments in valid JSON text";
    return page_call;
  }
  page_call.command = command->get<std::string>();
  auto args = call.find("args");
  // Without args the field stays the JSON null set above.
  if (args != call.end()) page_call.args = *args;
  return page_call;
}

std::string refusal_script(const PageCall& call) {
  return reply_script(call, Result<nlohmann::json>(make_error(call.refusal)));
}

std::string reply_script(const PageCall& call, const platform::CommandReply& reply) {
  bool ok = reply && reply->ok();
  // An empty reply stands for an unknown command and rejects the promise as an error does. Call 7
  // answered with {"a":1} becomes reply(7, true, {"a":1}); an error's message travels as a quoted
  // JSON string after false.
  nlohmann::json value = !reply        ? nlohmann::json("command " + call.command + " not found")
                         : reply->ok() ? reply->value()
                                       : nlohmann::json(reply->error().message);
  return "window.__sorrelvane_native?.reply(" + std::to_string(call.id) + ", " + (ok ? "true" : "false") + ", " +
         script_literal(value) + ");";
}

std::optional<std::string> event_script(std::string_view event, std::string_view json_payload) {
  auto payload = nlohmann::json::parse(json_payload, nullptr, /*allow_exceptions=*/false);
  // Tests for a failed parse, not for null: the payload null is valid JSON and is delivered.
  if (payload.is_discarded()) return std::nullopt;
  return "window.__sorrelvane_native?.emit(" + script_literal(std::string(event)) + ", " + script_literal(payload) +
         ");";
}

}  // namespace sorrelvane::gtk
