#pragma once

#include <gtest/gtest.h>
#include <sdbus-c++/sdbus-c++.h>

#include <chrono>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "dbus/DBusHandle.hpp"
#include "dbus/ShelfInfo.hpp"
#include "support/bus/PrivateBus.hpp"

// Readable failure messages for the record's types.
namespace DBus {

inline void PrintTo(const SupplyEntry& e, std::ostream* os) {
    *os << "{" << e.name << ", " << e.productionDate << ", " << e.status << ", " << e.sensor1
        << ", " << e.sensor2 << ", " << e.sensor3 << "}";
}

inline void PrintTo(const ShelfInfo& s, std::ostream* os) {
    const auto& d = s.device;
    *os << "{shelf " << s.shelfNumber << ", device {" << d.presence << ", " << d.model << ", "
        << d.serialNumber << ", " << d.uuid << ", " << d.powerState << ", " << d.state << ", "
        << d.id << ", " << d.firmwareVersion << "}";
    for (const PhaseReadings* p : {&s.inputCurrent, &s.inputVoltage, &s.inputPower}) {
        *os << ", {" << p->label << ", " << p->line1 << ", " << p->line2 << ", " << p->line3 << ", "
            << p->status << "}";
    }
    const auto& o = s.output;
    *os << ", {" << o.label << ", " << o.currentAmps << ", " << o.voltage << ", " << o.powerWatts
        << ", " << o.capacityWatts << ", " << o.loadPercent << ", " << o.status << "}, {"
        << s.thermal.label << ", " << s.thermal.text << "}, supplies [";
    for (const auto& e : s.supplies) PrintTo(e, os);
    *os << "]}";
}

}  // namespace DBus

namespace korvan::test {

// The names the service's bus policy is written for.
inline const std::string testBusName = "com.tarvos.KyOS.powerequipment";
inline const std::string testObjectPath = "/com/tarvos/KyOS/powerequipment/powerequipmentmanager";
inline const std::string testInterface = "com.tarvos.KyOS.powerequipment.powerequipmentmanager";

// Polls a condition until it holds or a generous deadline passes.
inline bool waitUntil(const std::function<bool()>& condition,
                      std::chrono::seconds deadline = std::chrono::seconds(60)) {
    const auto end = std::chrono::steady_clock::now() + deadline;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

// A client of the service on a connection of its own, as another program would be.
class ShelvesClient {
  public:
    ShelvesClient()
        : connection_(sdbus::createSystemBusConnection()),
          proxy_(sdbus::createProxy(*connection_, sdbus::ServiceName{testBusName},
                                    sdbus::ObjectPath{testObjectPath})) {}

    std::vector<DBus::ShelfInfo> getShelves() {
        std::vector<DBus::ShelfInfo> shelves;
        proxy_->callMethod("GetShelvesInfo")
            .onInterface(testInterface)
            .withTimeout(std::chrono::seconds(30))
            .storeResultsTo(shelves);
        return shelves;
    }

    bool nameHasOwner(const std::string& name) {
        auto bus = sdbus::createProxy(*connection_, sdbus::ServiceName{"org.freedesktop.DBus"},
                                      sdbus::ObjectPath{"/org/freedesktop/DBus"});
        bool owned = false;
        bus->callMethod("NameHasOwner")
            .onInterface("org.freedesktop.DBus")
            .withArguments(name)
            .storeResultsTo(owned);
        return owned;
    }

  private:
    std::unique_ptr<sdbus::IConnection> connection_;
    std::unique_ptr<sdbus::IProxy> proxy_;
};

inline std::vector<DBus::ShelfInfo> defaultShelves() {
    return {DBus::defaultShelf(1), DBus::defaultShelf(2)};
}

}  // namespace korvan::test
