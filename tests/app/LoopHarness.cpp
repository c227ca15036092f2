#include "LoopHarness.hpp"

#include <sdbus-c++/sdbus-c++.h>

#include "dbus/ShelfInfoBusTypes.hpp"

namespace korvan::test {

std::vector<DBus::ShelfInfo> fetchShelves() {
    auto connection = sdbus::createSystemBusConnection();
    auto proxy = sdbus::createProxy(*connection, sdbus::ServiceName{busnames::serviceName},
                                    sdbus::ObjectPath{busnames::objectPath});
    std::vector<DBus::ShelfInfo> shelves;
    proxy->callMethod("GetShelvesInfo")
        .onInterface(busnames::managerInterface)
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
