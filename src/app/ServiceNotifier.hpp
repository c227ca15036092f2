#pragma once

#include <chrono>
#include <string>

namespace korvan {

// Tells the service manager how the daemon is doing, through sd_notify: READY=1 once the
// record can be read, STATUS= in words after every pass, WATCHDOG=1 while the loop turns.
// Without NOTIFY_SOCKET (not started by systemd) every call does nothing.
namespace notify {

void ready();
// The text is sanitized: it may quote the shelf, and a line break would start an assignment
// of its own in the notification.
void status(const std::string& text);
// At most one ping every few seconds, however often it is called.
void watchdog();

}  // namespace notify

}  // namespace korvan
