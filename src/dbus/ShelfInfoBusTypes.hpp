#pragma once

// The shelves record's types as D-Bus structs, for the code that sends or receives the record
// over the bus. The record itself (dbus/ShelfInfo.hpp) needs no bus.

#include <sdbus-c++/sdbus-c++.h>

#include <string_view>
#include <vector>

#include "dbus/ShelfInfo.hpp"

SDBUSCPP_REGISTER_STRUCT(DBus::DeviceIdentity, presence, model, serialNumber, uuid, powerState,
                         state, id, firmwareVersion);
SDBUSCPP_REGISTER_STRUCT(DBus::PhaseReadings, label, line1, line2, line3, status);
SDBUSCPP_REGISTER_STRUCT(DBus::OutputReadings, label, currentAmps, voltage, powerWatts,
                         capacityWatts, loadPercent, status);
SDBUSCPP_REGISTER_STRUCT(DBus::ThermalSummary, label, text);
SDBUSCPP_REGISTER_STRUCT(DBus::SupplyEntry, name, productionDate, status, sensor1, sensor2,
                         sensor3);
SDBUSCPP_REGISTER_STRUCT(DBus::ShelfInfo, shelfNumber, device, inputCurrent, inputVoltage,
                         inputPower, output, thermal, supplies);

namespace DBus {

// D-Bus signature of a type, as text.
template <typename T>
constexpr std::string_view signatureOf() {
    constexpr const auto& signature = sdbus::signature_of_v<T>;
    return std::string_view(signature.data(), signature.size());
}

inline constexpr std::string_view shelfSignature =
    "(u(ssssssss)(sddds)(sddds)(sddds)(sddddds)(ss)a(sssddd))";
inline constexpr std::string_view shelvesSignature =
    "a(u(ssssssss)(sddds)(sddds)(sddds)(sddddds)(ss)a(sssddd))";

static_assert(signatureOf<ShelfInfo>() == shelfSignature);
static_assert(signatureOf<std::vector<ShelfInfo>>() == shelvesSignature);

}  // namespace DBus
