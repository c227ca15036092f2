#include "app/ServiceNotifier.hpp"

#include <systemd/sd-daemon.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>

#include "logging/LogText.hpp"

namespace korvan {
namespace notify {
namespace {

std::atomic<std::chrono::steady_clock::rep> lastPing{0};

}  // namespace

void ready() { sd_notify(0, "READY=1"); }

namespace {

// Whether a ping is due now; if so, it counts as sent.
bool pingDue() {
    const auto now = std::chrono::steady_clock::now().time_since_epoch().count();
    const auto last = lastPing.load();
    // Pinging more often than half the interval only wakes the service manager.
    const auto minimum = std::chrono::steady_clock::duration(pingInterval() / 2).count();
    if (last != 0 && now - last < minimum) return false;
    lastPing = now;
    return true;
}

}  // namespace

void status(const std::string& text) {
    // Called from the main loop only. An unchanged text is not sent again; a due ping goes in
    // the same message.
    static std::string lastSent;
    std::string message = pingDue() ? "WATCHDOG=1\n" : "";
    std::string assignment = "STATUS=" + logging::sanitizeLogText(text);
    if (assignment != lastSent) {
        message += assignment;
        lastSent = std::move(assignment);
    }
    if (!message.empty()) sd_notify(0, message.c_str());
}

std::chrono::milliseconds pingInterval() {
    static const std::chrono::milliseconds interval = [] {
        constexpr std::chrono::milliseconds longest = std::chrono::seconds(30);
        uint64_t usec = 0;
        if (sd_watchdog_enabled(0, &usec) <= 0 || usec == 0) return longest;
        return std::clamp(std::chrono::milliseconds(usec / 2000), std::chrono::milliseconds(1),
                          longest);
    }();
    return interval;
}

void watchdog() {
    if (pingDue()) sd_notify(0, "WATCHDOG=1");
}

}  // namespace notify

}  // namespace korvan
