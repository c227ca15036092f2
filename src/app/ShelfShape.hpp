#pragma once

#include <array>
#include <string>
#include <string_view>

#include "data/ACInput.hpp"
#include "data/DCOutput.hpp"
#include "data/DeviceInfo.hpp"
#include "data/PSUInfo.hpp"
#include "data/Thermal.hpp"
#include "redfish/ResourceRead.hpp"

namespace DBus::Server {
class PowerEquipmentManagerAdapter;
}

// What the service reads of a shelf and where it goes: every section of the record, the
// resource it is read from, the holder that decodes it, the record update that publishes it
// and its name in the Freshness properties. A new section is one row; a new supply is the
// count in data/SupplyCount.hpp and a row of the capacity table.
namespace korvan {

// Resources, under the service root.
inline const std::string managerPath = "Managers/RMU1/";
inline const std::string mainsPath = "PowerEquipment/PowerShelves/1/Mains/1/";
inline const std::string thermalMetricsPath =
    "Chassis/PowerShelf1/ThermalSubSystem/ThermalMetrics/";
// The collection of the supplies; unit n is "<n>/" under it.
inline const std::string powerSuppliesPath = "Chassis/PowerShelf1/PowerSubsystem/PowerSupplies/";
inline const std::string branchesPath = "PowerEquipment/PowerShelves/1/Branches/1/";

// The decoders of one shelf, each keeping its last good read.
struct ShelfHolders {
    DeviceInfo device;
    ACInput input;
    Thermal thermal;
    PSUInfo supplies;
    DCOutput output;
};

struct ShelfSection {
    std::string_view name;    // in SectionUpdates
    const std::string* path;  // under the service root
    ReadOutcome (*read)(ShelfHolders&, const RedfishSession&, const std::string& path);
    void (*publish)(DBus::Server::PowerEquipmentManagerAdapter&, const ShelfHolders&);
};

// In the order of a cycle, which is the order the record's updates build on each other.
extern const std::array<ShelfSection, 5> shelfSections;

}  // namespace korvan
