#include "app/ServiceNotifier.hpp"

#include <systemd/sd-daemon.h>
#include <time.h>

#include <atomic>

#include "logging/LogText.hpp"

namespace korvan {
namespace notify {
namespace {

// systemd asks for a ping within WatchdogSec; pinging more often than this only wakes it.
constexpr auto watchdogInterval = std::chrono::seconds(5);
std::atomic<std::chrono::steady_clock::rep> lastPing{0};

}  // namespace

void ready() { sd_notify(0, "READY=1"); }

void status(const std::string& text) {
    const std::string assignment = "STATUS=" + logging::sanitizeLogText(text);
    sd_notify(0, assignment.c_str());
}

void watchdog() {
    const auto now = std::chrono::steady_clock::now().time_since_epoch().count();
    const auto last = lastPing.load();
    if (last != 0 && now - last < std::chrono::steady_clock::duration(watchdogInterval).count())
        return;
    lastPing = now;
    sd_notify(0, "WATCHDOG=1");
}

}  // namespace notify

namespace {

std::string clockTime(ServiceStatus::WallClock::time_point at) {
    const time_t seconds = ServiceStatus::WallClock::to_time_t(at);
    tm local{};
    localtime_r(&seconds, &local);
    char text[16];
    strftime(text, sizeof text, "%H:%M:%S", &local);
    return text;
}

}  // namespace

void ServiceStatus::live(WallClock::time_point at) {
    state_ = State::Live;
    updated_ = at;
    failing_ = false;
    why_.clear();
}

void ServiceStatus::failed(WallClock::time_point at, const std::string& why) {
    if (!failing_) failingSince_ = at;
    failing_ = true;
    if (state_ == State::Live) state_ = State::Stale;
    why_ = why;
}

std::string ServiceStatus::text() const {
    switch (state_) {
        case State::Starting:
            if (!failing_) return "Starting";
            return "Starting, failing since " + clockTime(failingSince_) + ": " + why_;
        case State::Live:
            return "Live, updated " + clockTime(updated_);
        case State::Stale:
            return "Stale since " + clockTime(failingSince_) + ": " + why_;
    }
    return "Starting";
}

}  // namespace korvan
