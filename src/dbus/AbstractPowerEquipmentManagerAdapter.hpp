#pragma once

#include <sdbus-c++/sdbus-c++.h>

#include <vector>

#include "dbus/BusNames.hpp"
#include "dbus/ShelfInfoBusTypes.hpp"

namespace com::tarvos::KyOS::powerequipment {

// Server side of the record interface (korvan::busnames::managerInterface): one method,
// GetShelvesInfo, returning the shelves record as "shelves", and the declared signal
// ShelvesInfoChanged, which carries nothing and is never sent (clients poll).
class AbstractPowerEquipmentManagerAdapter {
  public:
    static constexpr const char* INTERFACE_NAME = korvan::busnames::managerInterface;

  protected:
    explicit AbstractPowerEquipmentManagerAdapter(sdbus::IObject& object) : object_(object) {}
    AbstractPowerEquipmentManagerAdapter(const AbstractPowerEquipmentManagerAdapter&) = delete;
    AbstractPowerEquipmentManagerAdapter& operator=(const AbstractPowerEquipmentManagerAdapter&) =
        delete;
    ~AbstractPowerEquipmentManagerAdapter() = default;

    void registerAdaptor() {
        object_
            .addVTable(sdbus::registerMethod("GetShelvesInfo")
                           .withOutputParamNames("shelves")
                           .implementedAs([this]() { return this->GetShelvesInfo(); }),
                       sdbus::registerSignal("ShelvesInfoChanged"))
            .forInterface(INTERFACE_NAME);
    }

  private:
    virtual std::vector<DBus::ShelfInfo> GetShelvesInfo() = 0;

    sdbus::IObject& object_;
};

}  // namespace com::tarvos::KyOS::powerequipment
