/*
 * Implements the exported object. Each update operation and GetShelvesInfo takes recordMutex_ and
 * passes the work to the ShelvesRecord, while freshness lives apart under freshnessMutex_.
 * updateFreshness compares the new value with the stored one field by field, stores it, and then
 * emits one PropertiesChanged naming only the fields that differed. The five property getters read
 * through freshness(), so each bus read sees a whole Freshness value copied under its lock.
 */
#include "dbus/PowerEquipmentManagerAdapter.hpp"

#include <utility>

namespace DBus::Server {

PowerEquipmentManagerAdapter::PowerEquipmentManagerAdapter(sdbus::IConnection& connection,
                                                           sdbus::ObjectPath objectPath)
    : AdaptorInterfaces(connection, std::move(objectPath)) {
    // Registration comes last in construction, so any handler runs against fully built members.
    registerAdaptor();
}

PowerEquipmentManagerAdapter::~PowerEquipmentManagerAdapter() {
    // Off the bus first: once this returns, no handler runs on the members destroyed below.
    unregisterAdaptor();
}

std::vector<ShelfInfo> PowerEquipmentManagerAdapter::GetShelvesInfo() {
    std::lock_guard lock(recordMutex_);
    // The copy is taken under the lock, so the reply stays consistent even when the record changes
    // right after.
    return record_.shelves();
}

void PowerEquipmentManagerAdapter::resetToDefaults() {
    std::lock_guard lock(recordMutex_);
    record_.resetToDefaults();
}

void PowerEquipmentManagerAdapter::updateDeviceInfo(const korvan::DeviceInfo& deviceInfo) {
    std::lock_guard lock(recordMutex_);
    record_.updateDeviceInfo(deviceInfo);
}

void PowerEquipmentManagerAdapter::updateInput(const korvan::ACInput& input) {
    std::lock_guard lock(recordMutex_);
    record_.updateInput(input);
}

void PowerEquipmentManagerAdapter::updateThermal(const korvan::Thermal& thermal) {
    std::lock_guard lock(recordMutex_);
    record_.updateThermal(thermal);
}

void PowerEquipmentManagerAdapter::updateSupplies(const korvan::PSUInfo& supplies) {
    std::lock_guard lock(recordMutex_);
    record_.updateSupplies(supplies);
}

void PowerEquipmentManagerAdapter::updateOutput(const korvan::DCOutput& output) {
    std::lock_guard lock(recordMutex_);
    record_.updateOutput(output);
}

void PowerEquipmentManagerAdapter::updateFreshness(const Freshness& freshness) {
    std::vector<sdbus::PropertyName> changed;
    {
        std::lock_guard lock(freshnessMutex_);
        // Each comparison must come before the assignment below overwrites the old value. For
        // example, a call that only raises consecutiveFailures names just ConsecutiveFailures.
        if (freshness.state != freshness_.state) changed.emplace_back("State");
        if (freshness.lastUpdate != freshness_.lastUpdate) changed.emplace_back("LastUpdate");
        if (freshness.sectionUpdates != freshness_.sectionUpdates) {
            changed.emplace_back("SectionUpdates");
        }
        if (freshness.consecutiveFailures != freshness_.consecutiveFailures) {
            changed.emplace_back("ConsecutiveFailures");
        }
        if (freshness.lastError != freshness_.lastError) changed.emplace_back("LastError");
        freshness_ = freshness;
    }
    // Outside the lock: the signal's values are read through the getters.
    if (!changed.empty()) {
        // Emitting calls the getters, which lock freshnessMutex_ again; doing this while still
        // holding that non-recursive mutex would deadlock.
        getObject().emitPropertiesChangedSignal(
            sdbus::InterfaceName{AbstractFreshnessAdaptor::INTERFACE_NAME}, changed);
    }
}

Freshness PowerEquipmentManagerAdapter::freshness() const {
    std::lock_guard lock(freshnessMutex_);
    return freshness_;
}

// Each getter takes its own copy, so two properties read separately may come from different
// updates.
std::string PowerEquipmentManagerAdapter::State() { return freshness().state; }
uint64_t PowerEquipmentManagerAdapter::LastUpdate() { return freshness().lastUpdate; }
std::map<std::string, uint64_t> PowerEquipmentManagerAdapter::SectionUpdates() {
    return freshness().sectionUpdates;
}
uint32_t PowerEquipmentManagerAdapter::ConsecutiveFailures() {
    return freshness().consecutiveFailures;
}
std::string PowerEquipmentManagerAdapter::LastError() { return freshness().lastError; }

}  // namespace DBus::Server
