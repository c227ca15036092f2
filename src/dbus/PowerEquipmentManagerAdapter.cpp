#include "dbus/PowerEquipmentManagerAdapter.hpp"

#include <utility>

namespace DBus::Server {

namespace {

// Everything but the shelf number back to the default content, six default supply entries.
void resetShelf(ShelfInfo& shelf) { shelf = defaultShelf(shelf.shelfNumber); }

}  // namespace

PowerEquipmentManagerAdapter::PowerEquipmentManagerAdapter(sdbus::IConnection& connection,
                                                           sdbus::ObjectPath objectPath)
    : AdaptorInterfaces(connection, std::move(objectPath)) {
    shelves_.reserve(shelfCount);
    for (uint32_t number = 1; number <= shelfCount; ++number) {
        shelves_.push_back(defaultShelf(number));
    }
    registerAdaptor();
}

PowerEquipmentManagerAdapter::~PowerEquipmentManagerAdapter() {
    // Off the bus first: once this returns, no handler runs on the members destroyed below.
    unregisterAdaptor();
}

std::vector<ShelfInfo> PowerEquipmentManagerAdapter::GetShelvesInfo() {
    std::lock_guard lock(recordMutex_);
    return shelves_;
}

void PowerEquipmentManagerAdapter::resetToDefaults() {
    std::lock_guard lock(recordMutex_);
    for (auto& shelf : shelves_) resetShelf(shelf);
}

int32_t PowerEquipmentManagerAdapter::presentSupplies() const {
    std::lock_guard lock(recordMutex_);
    return presentSupplies_;
}

ReadingEvaluations PowerEquipmentManagerAdapter::evaluations() const {
    std::lock_guard lock(recordMutex_);
    return evaluations_;
}

}  // namespace DBus::Server
