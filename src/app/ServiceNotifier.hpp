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

// What the status line says: whether the record is live, since when it is not, and why.
class ServiceStatus {
  public:
    using WallClock = std::chrono::system_clock;

    // A cycle read and published everything.
    void live(WallClock::time_point at);
    // Something failed; the record keeps older data (or none yet).
    void failed(WallClock::time_point at, const std::string& why);

    // "Starting", "Starting, failing since 11:58:10: <why>", "Live, updated 12:00:03" or
    // "Stale since 11:58:10: <why>" (local time).
    std::string text() const;

  private:
    enum class State { Starting, Live, Stale };
    State state_ = State::Starting;
    WallClock::time_point updated_{};
    WallClock::time_point failingSince_{};
    bool failing_ = false;
    std::string why_;
};

}  // namespace korvan
