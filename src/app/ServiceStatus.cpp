#include "app/ServiceStatus.hpp"

#include <time.h>

#include "logging/LogText.hpp"

namespace korvan {

namespace {

std::string clockTime(ServiceStatus::WallClock::time_point at) {
    const time_t seconds = ServiceStatus::WallClock::to_time_t(at);
    tm local{};
    localtime_r(&seconds, &local);
    char text[16];
    strftime(text, sizeof text, "%H:%M:%S", &local);
    return text;
}

uint64_t microseconds(ServiceStatus::WallClock::time_point at) {
    return static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::microseconds>(at.time_since_epoch()).count());
}

}  // namespace

void ServiceStatus::sectionRead(const std::string& section, WallClock::time_point at) {
    freshness_.sectionUpdates[section] = microseconds(at);
    readThisCycle_.insert(section);
}

void ServiceStatus::cycleEnded(WallClock::time_point at, const std::string& firstFailure) {
    const bool complete = readThisCycle_.size() == freshness_.sectionUpdates.size();
    readThisCycle_.clear();
    if (!complete) {
        // After a reset the record holds defaults beside what was read since: still
        // "Defaults" until a cycle reads every section.
        failed(at, firstFailure.empty() ? "Not every section was read" : firstFailure);
        return;
    }
    freshness_.state = "Live";
    freshness_.lastUpdate = microseconds(at);
    freshness_.consecutiveFailures = 0;
    freshness_.lastError.clear();
    failing_ = false;
    passFailed_ = false;
}

void ServiceStatus::failed(WallClock::time_point at, const std::string& why) {
    readThisCycle_.clear();
    if (!failing_) failingSince_ = at;
    failing_ = true;
    // A failed pass counts from its first failure, so that the pause after it never shows a
    // stale record with no failures.
    if (!passFailed_) ++freshness_.consecutiveFailures;
    passFailed_ = true;
    if (freshness_.state == "Live") freshness_.state = "Stale";
    // As the journal shows it: the bus and the status line take only valid UTF-8 on one line.
    freshness_.lastError = logging::sanitizeLogText(why);
}

void ServiceStatus::recordReset(WallClock::time_point at, const std::string& why) {
    failed(at, why);
    freshness_.state = "Defaults";
    // A section's time says when the values now in the record were read.
    for (auto& [section, updated] : freshness_.sectionUpdates) updated = 0;
}

void ServiceStatus::passEnded() { passFailed_ = false; }

std::string ServiceStatus::text() const {
    const std::string since = failing_ ? clockTime(failingSince_) : std::string();
    const std::string& why = freshness_.lastError;
    if (freshness_.state == "Live") {
        const auto updated = WallClock::time_point(std::chrono::duration_cast<WallClock::duration>(
            std::chrono::microseconds(freshness_.lastUpdate)));
        return "Live, updated " + clockTime(updated);
    }
    if (freshness_.state == "Stale") return "Stale since " + since + ": " + why;
    if (freshness_.state == "Defaults") return "Defaults since " + since + ": " + why;
    if (failing_) return "Starting, failing since " + since + ": " + why;
    return "Starting";
}

}  // namespace korvan
