/*
 * Reads shelf records over the bus with a fresh client; publication counts as live when shelf one
 * reports Enabled, never on an exception.
 */
#include "LoopHarness.hpp"

#include "support/bus/ShelvesClient.hpp"

namespace korvan::test {

std::vector<DBus::ShelfInfo> fetchShelves() {
    return ShelvesClient(std::chrono::seconds(10)).getShelves();
}

bool livePublished() {
    try {
        return fetchShelves()[0].device.presence == "Enabled";
    } catch (const std::exception&) {
        return false;
    }
}

}  // namespace korvan::test
