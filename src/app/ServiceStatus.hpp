#pragma once

#include <chrono>
#include <set>
#include <string>

#include "dbus/Freshness.hpp"

namespace korvan {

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
    // Something failed; the record keeps older data (or none yet). The first failure of a
    // pass counts it as failed. `why` is kept as it is logged (sanitized, capped).
    void failed(WallClock::time_point at, const std::string& why);
    // The record went back to its defaults: every section's time goes back to 0.
    void recordReset(WallClock::time_point at, const std::string& why);
    // Closes a pass; the next failure counts the next pass.
    void passEnded();

    const DBus::Freshness& freshness() const { return freshness_; }

    // "Starting", "Starting, failing since 11:58:10: <why>", "Live, updated 12:00:03",
    // "Stale since 11:58:10: <why>" or "Defaults since 11:58:10: <why>" (local time).
    std::string text() const;

  private:
    DBus::Freshness freshness_;
    std::set<std::string> readThisCycle_;
    bool passFailed_ = false;
    bool failing_ = false;
    WallClock::time_point failingSince_{};
};

}  // namespace korvan
