#pragma once

#include <cstdint>
#include <map>
#include <string>

namespace DBus {

// How current the shelves record is, as published beside it.
struct Freshness {
    // "Starting" (no complete cycle yet), "Live" (the last cycle read and published all five
    // sections), "Stale" (older data; later passes failed), "Defaults" (reset to defaults,
    // nothing read since).
    std::string state = "Starting";
    // Wall-clock time, microseconds since the epoch, of the last complete cycle; 0 if none.
    uint64_t lastUpdate = 0;
    // The same per section: "device", "input", "output", "thermal", "supplies".
    std::map<std::string, uint64_t> sectionUpdates{
        {"device", 0}, {"input", 0}, {"output", 0}, {"thermal", 0}, {"supplies", 0}};
    uint32_t consecutiveFailures = 0;  // failed passes since the last complete cycle
    std::string lastError;             // the latest failure as logged; "" after a complete cycle

    bool operator==(const Freshness&) const = default;
};

}  // namespace DBus
