/*
 * Declares the server side of the freshness interface: a derived class supplies five getters, and
 * registerAdaptor exports them as D-Bus properties under INTERFACE_NAME on the object it was
 * given. Each read from the bus calls the matching virtual function at that moment, so nothing is
 * cached here. The class only borrows the sdbus object, which must outlive it, and it cannot be
 * copied.
 */
#pragma once

#include <sdbus-c++/sdbus-c++.h>

#include <cstdint>
#include <map>
#include <string>

#include "dbus/BusNames.hpp"

namespace com::tarvos::KyOS::powerequipment {

// Server side of the freshness interface (korvan::busnames::freshnessInterface): read-only
// properties that say how current the shelves record is, with PropertiesChanged when they
// change.
class AbstractFreshnessAdaptor {
  public:
    static constexpr const char* INTERFACE_NAME = korvan::busnames::freshnessInterface;

  protected:
    explicit AbstractFreshnessAdaptor(sdbus::IObject& object) : object_(object) {}
    AbstractFreshnessAdaptor(const AbstractFreshnessAdaptor&) = delete;
    AbstractFreshnessAdaptor& operator=(const AbstractFreshnessAdaptor&) = delete;
    // The destructor is protected and non-virtual, so the class is destroyed only through its
    // derived type.
    ~AbstractFreshnessAdaptor() = default;

    // Only getters are registered, so every property is read-only. The lambdas capture this, so
    // the derived object must withdraw the vtable before its members go away.
    void registerAdaptor() {
        object_
            .addVTable(
                sdbus::registerProperty("State").withGetter([this] { return State(); }),
                sdbus::registerProperty("LastUpdate").withGetter([this] { return LastUpdate(); }),
                sdbus::registerProperty("SectionUpdates").withGetter([this] {
                    return SectionUpdates();
                }),
                sdbus::registerProperty("ConsecutiveFailures").withGetter([this] {
                    return ConsecutiveFailures();
                }),
                sdbus::registerProperty("LastError").withGetter([this] { return LastError(); }))
            .forInterface(INTERFACE_NAME);
    }

  private:
    virtual std::string State() = 0;
    virtual uint64_t LastUpdate() = 0;
    virtual std::map<std::string, uint64_t> SectionUpdates() = 0;
    virtual uint32_t ConsecutiveFailures() = 0;
    virtual std::string LastError() = 0;

    sdbus::IObject& object_;
};

}  // namespace com::tarvos::KyOS::powerequipment
