/*
 * Supplies GoogleTest printers for the shelf record types, declared in namespace DBus so that
 * argument-dependent lookup finds them and a failed comparison shows each field rather than raw
 * bytes. It also gives the default pair of shelves, numbered 1 and 2, that the record tests
 * compare against.
 */
#pragma once

#include <gtest/gtest.h>

#include <ostream>
#include <vector>

#include "dbus/ShelfInfo.hpp"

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
    // The three phase sections print in the order current, voltage, power, each with its label,
    // three line values and status.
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

// Shelf numbers 1 and 2, in that order, each as DBus::defaultShelf builds it.
inline std::vector<DBus::ShelfInfo> defaultShelves() {
    return {DBus::defaultShelf(1), DBus::defaultShelf(2)};
}

}  // namespace korvan::test
