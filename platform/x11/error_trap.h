// Errors of one display connection, collected instead of ending the process.
// X reports a refused request (a grab another client holds, say)
// asynchronously, and Xlib's default handler ends the process.
#pragma once

#include <X11/Xlib.h>

namespace sorrelvane::x11 {

// While it lives, errors on its display are recorded; errors on every other
// connection go to the handler installed before it, as if it were not there.
// One at a time.
class ErrorTrap {
 public:
  explicit ErrorTrap(Display* display);
  ~ErrorTrap();
  ErrorTrap(const ErrorTrap&) = delete;
  ErrorTrap& operator=(const ErrorTrap&) = delete;

  // Whether any request sent on the display so far has failed.
  bool failed();

 private:
  Display* display_;
};

}  // namespace sorrelvane::x11
