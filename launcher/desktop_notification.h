// A desktop notification through the freedesktop notification service
// (org.freedesktop.Notifications on the session bus), for a launcher started
// from the desktop, whose standard streams nobody reads.
#pragma once

// Milliseconds the whole exchange may take, from loading the bus library to the
// service's answer: a desktop without the service costs at most this.
constexpr int NOTIFICATION_ANSWER_MILLISECONDS = 1000;

// Shows `summary` and `body` (UTF-8; bytes that are not UTF-8 are shown as
// U+FFFD) as a notification of gondo's, through the session bus of
// DBUS_SESSION_BUS_ADDRESS, or $XDG_RUNTIME_DIR/bus when that is unset. No
// bus is ever started. False when the bus library does not load, there is
// no bus, or no service answered within NOTIFICATION_ANSWER_MILLISECONDS.
bool send_desktop_notification(const char* summary, const char* body);
