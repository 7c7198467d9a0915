// Objects on a session bus that answer only the user who runs the program.
// A bus normally admits no one else, but a bus whose configuration admits
// every user (some kiosk and container set-ups do) would otherwise let them
// read and click the tray's menu.
#pragma once

#include <gio/gio.h>

#include <string>

namespace sorrelvane::dbus {

// From now on, every method call on `bus` (the bus at `bus_address`, where
// the check connects too) to an object at or under
// `path_prefix` whose sender belongs to another user, or whose user the bus
// cannot tell (a sender that has already left), is answered with
// org.freedesktop.DBus.Error.AccessDenied and never reaches the object. The
// sender's user is asked for once per connection, synchronously on a private
// connection of our own, so that a call that is let through arrives in order
// and untouched. Stays for the life of the process.
void refuse_other_users(GDBusConnection* bus, const std::string& bus_address, const std::string& path_prefix);

}  // namespace sorrelvane::dbus
