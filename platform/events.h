// Broadcast of named events with JSON payloads to every page of the shell.
#pragma once

#include <string_view>

namespace sorrelvane::platform {

class EventSink {
 public:
  virtual ~EventSink() = default;
  // Callable from any thread; returns without waiting for the page. A failure
  // to deliver is dropped: no caller acts on it.
  virtual void emit(std::string_view event, std::string_view json_payload) = 0;
};

}  // namespace sorrelvane::platform
