/*
 * Gives the bus tests a polling helper and a client that reaches the service over a system bus
 * connection of its own, as a separate program would. waitUntil rechecks its condition every 10 ms
 * until it holds or the deadline passes. ShelvesClient opens one connection and one proxy to the
 * service object and keeps both for its lifetime. It reads the record through GetShelvesInfo and
 * asks the bus daemon itself whether a name has an owner.
 */
#pragma once

#include <gtest/gtest.h>
#include <sdbus-c++/sdbus-c++.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "RecordTestSupport.hpp"
#include "dbus/BusNames.hpp"
#include "dbus/DBusHandle.hpp"
#include "dbus/ShelfInfoBusTypes.hpp"
#include "support/bus/PrivateBus.hpp"

namespace korvan::test {

// Polls a condition until it holds or a generous deadline passes.
inline bool waitUntil(const std::function<bool()>& condition,
                      std::chrono::seconds deadline = std::chrono::seconds(60)) {
    // The condition is tested before the clock, so a condition that already holds returns true at
    // once, even with a zero deadline; a false one is retried until the deadline is passed, not
    // merely reached.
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
    // connection_ is declared before proxy_, so the connection exists when the proxy is built on
    // it and outlives the proxy on destruction.
    ShelvesClient()
        : connection_(sdbus::createSystemBusConnection()),
          proxy_(sdbus::createProxy(*connection_, sdbus::ServiceName{busnames::serviceName},
                                    sdbus::ObjectPath{busnames::objectPath})) {}

    std::vector<DBus::ShelfInfo> getShelves() {
        std::vector<DBus::ShelfInfo> shelves;
        // The reply is decoded straight into ShelfInfo values with a 30 s timeout; a call that
        // fails, for instance once the name has no owner, throws sdbus::Error rather than
        // returning an empty list.
        proxy_->callMethod("GetShelvesInfo")
            .onInterface(busnames::managerInterface)
            .withTimeout(std::chrono::seconds(30))
            .storeResultsTo(shelves);
        return shelves;
    }

    bool nameHasOwner(const std::string& name) {
        // A fresh proxy to the bus daemon is made on each call, over the same connection as the
        // service proxy.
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

}  // namespace korvan::test
