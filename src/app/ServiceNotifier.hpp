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
// of its own in the notification. An unchanged text is not sent again; a watchdog ping that
// is due goes along.
void status(const std::string& text);
// At most one ping every half pingInterval(), however often it is called.
void watchdog();
// How often a long pause pings: half the service manager's watchdog period (WATCHDOG_USEC),
// at most every 30 s.
std::chrono::milliseconds pingInterval();

}  // namespace notify

}  // namespace korvan
