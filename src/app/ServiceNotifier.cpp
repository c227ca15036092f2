#include "app/ServiceNotifier.hpp"

#include <systemd/sd-daemon.h>

#include <atomic>
#include <chrono>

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

}  // namespace korvan
