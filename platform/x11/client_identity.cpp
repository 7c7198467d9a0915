/*
 * Asks the X server which connection and process stand behind a window, and compares two such
 * answers. The lookup first makes sure the server's X-Resource extension can tell.
 */
#include "platform/x11/client_identity.h"

#include <X11/extensions/XRes.h>

namespace sorrelvane::x11 {
namespace {

bool has_client_ids(Display* display) {
  int event_base = 0, error_base = 0, major = 0, minor = 0;
  if (!XResQueryExtension(display, &event_base, &error_base)) return false;
  if (!XResQueryVersion(display, &major, &minor)) return false;
  // 1.2 and 2.0 pass, 1.1 does not.
  return major > 1 || (major == 1 && minor >= 2);
}

}  // namespace

std::optional<ClientIdentity> client_of(Display* display, XID window) {
  if (!has_client_ids(display)) return std::nullopt;
  XResClientIdSpec spec{window, XRES_CLIENT_ID_XID_MASK | XRES_CLIENT_ID_PID_MASK};
  long count = 0;
  XResClientIdValue* values = nullptr;
  if (XResQueryClientIds(display, 1, &spec, &count, &values) != Success) return std::nullopt;
  std::optional<ClientIdentity> identity;
  for (long i = 0; i < count; ++i) {
    // An empty reply thus stays "nothing".
    if (!identity) identity.emplace();
    // Each value names the client by its resource base.
    identity->client = values[i].spec.client;
    // A value of the other kind yields -1, which must not overwrite a pid already found.
    if (const pid_t pid = XResGetClientPid(&values[i]); pid > 0) identity->pid = pid;
  }
  XResClientIdsDestroy(count, values);
  return identity;
}

bool same_program(const ClientIdentity& a, const ClientIdentity& b) {
  // Two unknown pids do not count as equal.
  return a.client == b.client || (a.pid && b.pid && *a.pid == *b.pid);
}

}  // namespace sorrelvane::x11
