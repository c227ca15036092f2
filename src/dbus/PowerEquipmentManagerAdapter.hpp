#pragma once

#include <sdbus-c++/sdbus-c++.h>

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "dbus/AbstractFreshnessAdaptor.hpp"
#include "dbus/AbstractPowerEquipmentManagerAdapter.hpp"
#include "dbus/Freshness.hpp"
#include "dbus/RangeEvaluation.hpp"
#include "dbus/ShelfInfo.hpp"

namespace korvan {
class DeviceInfo;
class ACInput;
class Thermal;
class PSUInfo;
class DCOutput;
}  // namespace korvan

namespace DBus {

// Rated output capacity by number of present supplies, at 50.5 V or less and at 54.5 V or more.
struct SupplyCapacityRow {
    uint8_t supplies;
    double capacityLowVoltage;
    double capacityHighVoltage;
};

inline constexpr SupplyCapacityRow supplyCapacityTable[] = {
    {6, 21600.0, 21600.0}, {5, 18000.0, 18000.0}, {4, 14400.0, 14400.0},
    {3, 10800.0, 10800.0}, {2, 7200.0, 7200.0},   {1, 3600.0, 3600.0},
};

// Supply and sensor numbers of a temperature reading named "PSU <n> Sensor <k>" (read the
// way scanf reads that pattern), or nothing when the name has another form or a number is
// out of range (supplies 1 to 6, sensors 1 to 3).
std::optional<std::pair<int, int>> parseSupplySensorName(std::string_view name);

// Status word of a grading level: "OK", "WARNING", "ALARM", else "UNKNOWN".
std::string statusWord(int level);

// Rank of a supply status text when a supply's own state meets a status set by the thermal
// section: "ALARM" 3, "WARNING" 2, "OK" 1, anything else 0.
int supplyStatusRank(std::string_view status);

namespace Server {

// The exported object. Owns the shelves record (shelf 1 live, shelf 2 always default) and
// the grading record, fills shelf 1 from the data holders and serves GetShelvesInfo.
//
// Threads: the update operations and resetToDefaults run on the main loop's thread, the
// GetShelvesInfo handler on the connection's event-loop thread. One mutex covers the record;
// every operation holds it for its whole duration, so each reply is a copy taken between two
// operations, never halfway through one.
//
// The same object also publishes how current the record is (the Freshness interface).
class PowerEquipmentManagerAdapter final
    : public sdbus::AdaptorInterfaces<
          com::tarvos::KyOS::powerequipment::AbstractPowerEquipmentManagerAdapter,
          com::tarvos::KyOS::powerequipment::AbstractFreshnessAdaptor> {
  public:
    static constexpr uint32_t shelfCount = 2;

    PowerEquipmentManagerAdapter(sdbus::IConnection& connection, sdbus::ObjectPath objectPath);
    ~PowerEquipmentManagerAdapter();

    // A consistent copy of the whole shelves list.
    std::vector<ShelfInfo> GetShelvesInfo() override;

    // Puts every shelf back to its default content; the shelf numbers, the supply count and
    // the grading record stay.
    void resetToDefaults();

    void updateDeviceInfo(const korvan::DeviceInfo& deviceInfo);
    void updateInput(const korvan::ACInput& input);
    void updateThermal(const korvan::Thermal& thermal);
    void updateSupplies(const korvan::PSUInfo& supplies);
    void updateOutput(const korvan::DCOutput& output);

    // (load percent, capacity in W) of an output power with the given number of supplies.
    std::pair<double, double> computeOutputLoad(int32_t supplies, double powerWatts,
                                                double voltage) const;

    int32_t presentSupplies() const;
    ReadingEvaluations evaluations() const;

    // Publishes the record's freshness; PropertiesChanged names the properties that changed.
    void updateFreshness(const Freshness& freshness);
    Freshness freshness() const;

  private:
    std::string State() override;
    uint64_t LastUpdate() override;
    std::map<std::string, uint64_t> SectionUpdates() override;
    uint32_t ConsecutiveFailures() override;
    std::string LastError() override;

    mutable std::mutex freshnessMutex_;
    Freshness freshness_;
    mutable std::mutex recordMutex_;
    int32_t presentSupplies_ = 0;
    std::vector<ShelfInfo> shelves_;
    ReadingEvaluations evaluations_;
};

}  // namespace Server
}  // namespace DBus
