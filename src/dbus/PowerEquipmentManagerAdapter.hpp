#pragma once

#include <sdbus-c++/sdbus-c++.h>

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "dbus/AbstractFreshnessAdaptor.hpp"
#include "dbus/AbstractPowerEquipmentManagerAdapter.hpp"
#include "dbus/Freshness.hpp"
#include "dbus/RangeEvaluation.hpp"
#include "dbus/ShelfInfo.hpp"
#include "dbus/ShelvesRecord.hpp"

namespace DBus::Server {

// The exported object: serves GetShelvesInfo from its shelves record (see ShelvesRecord,
// which also gives the order of the update operations) and publishes how current the record
// is (the Freshness interface).
//
// Threads: the update operations and resetToDefaults run on the main loop's thread, the
// GetShelvesInfo handler on the connection's event-loop thread. One mutex covers the record;
// every operation holds it for its whole duration, so each reply is a copy taken between two
// operations, never halfway through one.
class PowerEquipmentManagerAdapter final
    : public sdbus::AdaptorInterfaces<
          com::tarvos::KyOS::powerequipment::AbstractPowerEquipmentManagerAdapter,
          com::tarvos::KyOS::powerequipment::AbstractFreshnessAdaptor> {
  public:
    static constexpr uint32_t shelfCount = ShelvesRecord::shelfCount;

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
    ShelvesRecord record_;
};

}  // namespace DBus::Server
