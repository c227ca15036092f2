#include "app/ServiceStatus.hpp"

#include <time.h>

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
    const bool anyRead = !readThisCycle_.empty();
    readThisCycle_.clear();
    if (!complete) {
        if (anyRead && freshness_.state == "Defaults") freshness_.state = "Stale";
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
    passFailed_ = true;
    if (freshness_.state == "Live") freshness_.state = "Stale";
    freshness_.lastError = why;
}

void ServiceStatus::recordReset(WallClock::time_point at, const std::string& why) {
    failed(at, why);
    freshness_.state = "Defaults";
}

void ServiceStatus::passEnded() {
    if (passFailed_) ++freshness_.consecutiveFailures;
    passFailed_ = false;
}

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
