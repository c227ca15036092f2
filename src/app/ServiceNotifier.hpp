#pragma once

#include <chrono>
#include <map>
#include <string>

#include "dbus/Freshness.hpp"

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

// How current the published record is: the Freshness properties on the bus and, in words,
// the service manager's status line.
class ServiceStatus {
  public:
    using WallClock = std::chrono::system_clock;

    // One section of the record ("device", "input", "output", "thermal", "supplies") was read
    // and published.
    void sectionRead(const std::string& section, WallClock::time_point at);
    // A cycle ran to its end: live if every section was read, else a failure with its text.
    void cycleEnded(WallClock::time_point at, const std::string& firstFailure);
    // Something failed; the record keeps older data (or none yet).
    void failed(WallClock::time_point at, const std::string& why);
    // The record went back to its defaults.
    void recordReset(WallClock::time_point at, const std::string& why);
    // Closes a pass: a pass that saw a failure counts as a failed one.
    void passEnded();

    const DBus::Freshness& freshness() const { return freshness_; }

    // "Starting", "Starting, failing since 11:58:10: <why>", "Live, updated 12:00:03",
    // "Stale since 11:58:10: <why>" or "Defaults since 11:58:10: <why>" (local time).
    std::string text() const;

  private:
    DBus::Freshness freshness_;
    std::map<std::string, bool> readThisCycle_;
    bool passFailed_ = false;
    bool failing_ = false;
    WallClock::time_point failingSince_{};
};

}  // namespace korvan
