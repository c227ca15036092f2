/*
 * A test-side D-Bus client. The constructor opens a system bus connection of its own and a proxy
 * for the service's object. getShelves calls GetShelvesInfo through that proxy with the configured
 * timeout, and nameHasOwner asks the bus daemon itself.
 */
#include "support/bus/ShelvesClient.hpp"

#include <sdbus-c++/sdbus-c++.h>

#include "dbus/BusNames.hpp"
#include "dbus/ShelfInfoBusTypes.hpp"

namespace korvan::test {

ShelvesClient::ShelvesClient(std::chrono::seconds callTimeout)
    : callTimeout_(callTimeout),
      connection_(sdbus::createSystemBusConnection()),
      proxy_(sdbus::createProxy(*connection_, sdbus::ServiceName{busnames::serviceName},
                                sdbus::ObjectPath{busnames::objectPath})) {}

ShelvesClient::~ShelvesClient() = default;

std::vector<DBus::ShelfInfo> ShelvesClient::getShelves() {
    std::vector<DBus::ShelfInfo> shelves;
    proxy_->callMethod("GetShelvesInfo")
        .onInterface(busnames::managerInterface)
        .withTimeout(callTimeout_)
        .storeResultsTo(shelves);
    return shelves;
}

bool ShelvesClient::nameHasOwner(const std::string& name) {
    // A short-lived proxy to the bus daemon on the same connection. This call sets no timeout of
    // its own, so the library's default applies.
    auto bus = sdbus::createProxy(*connection_, sdbus::ServiceName{"org.freedesktop.DBus"},
                                  sdbus::ObjectPath{"/org/freedesktop/DBus"});
    bool owned = false;
    bus->callMethod("NameHasOwner")
        .onInterface("org.freedesktop.DBus")
        .withArguments(name)
        .storeResultsTo(owned);
    return owned;
}

}  // namespace korvan::test
