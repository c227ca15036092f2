#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "data/SupplyCount.hpp"

// The shelves record served by GetShelvesInfo. Member order is the D-Bus order: changing it
// changes the wire format that clients decode (dbus/ShelfInfoBusTypes.hpp makes the types
// D-Bus structs).
namespace DBus {

inline constexpr std::string_view notAvailable = "N/A";
inline constexpr size_t supplySlots = korvan::supplyUnits;

// Identity of the shelf manager.
struct DeviceIdentity {
    std::string presence = "Absent";
    std::string model = "N/A";
    std::string serialNumber = "N/A";
    std::string uuid = "N/A";
    std::string powerState = "N/A";
    std::string state = "N/A";
    std::string id = "N/A";
    std::string firmwareVersion = "N/A";

    bool operator==(const DeviceIdentity&) const = default;
};

// One reading per line of the three-phase AC input.
struct PhaseReadings {
    std::string label;
    double line1 = 0.0;
    double line2 = 0.0;
    double line3 = 0.0;
    std::string status = "N/A";

    bool operator==(const PhaseReadings&) const = default;
};

struct OutputReadings {
    std::string label = "Output";
    double currentAmps = 0.0;
    double voltage = 0.0;
    double powerWatts = 0.0;
    double capacityWatts = 0.0;  // rated capacity of the present supplies
    double loadPercent = 0.0;    // whole percent of capacity, 0 to 100
    std::string status = "N/A";

    bool operator==(const OutputReadings&) const = default;
};

struct ThermalSummary {
    std::string label = "Thermal";
    std::string text = "N/A";

    bool operator==(const ThermalSummary&) const = default;
};

// One power supply slot. A name of "N/A" means the slot holds no known supply.
struct SupplyEntry {
    std::string name = "N/A";
    std::string productionDate = "N/A";
    std::string status = "N/A";
    double sensor1 = 0.0;  // degrees Celsius
    double sensor2 = 0.0;
    double sensor3 = 0.0;

    bool operator==(const SupplyEntry&) const = default;
};

struct ShelfInfo {
    uint32_t shelfNumber = 0;
    DeviceIdentity device;
    PhaseReadings inputCurrent{"Input Current"};
    PhaseReadings inputVoltage{"Input Voltage"};
    PhaseReadings inputPower{"Input Power"};
    OutputReadings output;
    ThermalSummary thermal;
    // Empty here: decoding a reply appends to this list, so a value-initialised record must
    // not come with entries. defaultShelf() gives the six default entries.
    std::vector<SupplyEntry> supplies;

    bool operator==(const ShelfInfo&) const = default;
};

// A shelf with the given number and the content it has before any read: default sections
// and six default supply entries.
inline ShelfInfo defaultShelf(uint32_t shelfNumber) {
    ShelfInfo shelf;
    shelf.shelfNumber = shelfNumber;
    shelf.supplies.resize(supplySlots);
    return shelf;
}

}  // namespace DBus
