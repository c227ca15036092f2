#include "LoopHarness.hpp"

#include <sdbus-c++/sdbus-c++.h>

namespace korvan::test {

std::vector<DBus::ShelfInfo> fetchShelves() {
    auto connection = sdbus::createSystemBusConnection();
    auto proxy = sdbus::createProxy(
        *connection, sdbus::ServiceName{"com.tarvos.KyOS.powerequipment"},
        sdbus::ObjectPath{"/com/tarvos/KyOS/powerequipment/powerequipmentmanager"});
    std::vector<DBus::ShelfInfo> shelves;
    proxy->callMethod("GetShelvesInfo")
        .onInterface("com.tarvos.KyOS.powerequipment.powerequipmentmanager")
        .withTimeout(std::chrono::seconds(10))
        .storeResultsTo(shelves);
    return shelves;
}

bool livePublished() {
    try {
        return fetchShelves()[0].device.presence == "Enabled";
    } catch (const std::exception&) {
        return false;
    }
}

}  // namespace korvan::test
