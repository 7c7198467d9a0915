// A paste as the program makes it on an X11 session: the CLIPBOARD selection
// and XTEST key events.
#pragma once

#include <string>

#include "common/result.h"
#include "delivery/paste.h"
#include "platform/x11/backend.h"

namespace sorrelvane {

inline Result<void> paste_on_x11(const std::string& text) {
  auto clipboard = x11::open_clipboard();
  if (!clipboard) return clipboard.error();
  return paste_text(text, *clipboard.value(), x11::open_key_events);
}

}  // namespace sorrelvane
