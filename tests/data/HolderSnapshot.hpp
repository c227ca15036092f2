/*
 * Turns each holder into one text built with fmt::format from its fields, so that a snapshot taken
 * before a read and one taken after can be compared as plain strings. Fields are joined by '|'.
 * PSUInfo and Thermal add one ';'-ended entry per element, and PSUInfo reuses the
 * PowerSupplyRecord overload for each supply.
 */
#pragma once

// Every member of a holder as one text, so that a test (or the fuzz oracle) can tell whether a
// read changed anything at all.

#include <fmt/format.h>

#include <string>

#include "data/ACInput.hpp"
#include "data/DCOutput.hpp"
#include "data/DeviceInfo.hpp"
#include "data/PSUInfo.hpp"
#include "data/Thermal.hpp"

namespace korvan::test {

inline std::string snapshot(const ACInput& h) {
    // Fields appear in a fixed order, so two snapshots match only when every listed field formats
    // the same way; a field left out of this list can change without the text changing.
    return fmt::format("{}|{}|{}|{}|{}|{}|{}|{}|{}|{}|{}|{}|{}|{}|{}|{}|{}|{}|{}", h.circuitType,
                       h.id, h.name, h.phaseWiringType, h.powerEnabled, h.powerState, h.voltageType,
                       h.powerWatts, h.health, h.state, h.currentAmpsLine1, h.currentAmpsLine2,
                       h.currentAmpsLine3, h.voltageLine1ToNeutral, h.voltageLine2ToNeutral,
                       h.voltageLine3ToNeutral, h.powerWattsLine1ToNeutral,
                       h.powerWattsLine2ToNeutral, h.powerWattsLine3ToNeutral);
}

inline std::string snapshot(const DCOutput& h) {
    return fmt::format("{}|{}|{}|{}|{}|{}|{}|{}|{}|{}|{}|{}", h.currentAmps, h.voltage,
                       h.voltageType, h.powerWatts, h.powerState, h.powerEnabled, h.id, h.name,
                       h.circuitType, h.configurationLocked, h.odataId, h.odataType);
}

inline std::string snapshot(const DeviceInfo& h) {
    return fmt::format("{}|{}|{}|{}|{}|{}|{}|{}|{}|{}|{}|{}|{}|{}|{}", h.autoDstEnabled, h.dateTime,
                       h.dateTimeLocalOffset, h.firmwareVersion, h.id, h.managerType,
                       h.manufacturer, h.model, h.presence, h.powerState, h.serialNumber,
                       h.timeZoneName, h.uuid, h.health, h.state);
}

inline std::string snapshot(const PowerSupplyRecord& r) {
    return fmt::format("{}|{}|{}|{}|{}|{}|{}|{}|{}|{}|{}", r.unit, r.firmwareVersion,
                       r.hotPluggable, r.id, r.manufacturer, r.model, r.name, r.productionDate,
                       r.serialNumber, r.health, r.state);
}

inline std::string snapshot(const PSUInfo& h) {
    std::string out;
    // Each record ends with ';', so an empty list gives "" and two records give two ';'-ended
    // parts in vector order; reordering the supplies therefore changes the text.
    for (const auto& r : h.supplies) out += snapshot(r) + ";";
    return out;
}

inline std::string snapshot(const Thermal& h) {
    // The count goes first, so a read that changes only temperatureReadingsCount still changes the
    // text.
    std::string out = fmt::format("{};", h.temperatureReadingsCount);
    for (const auto& t : h.temperatures)
        out += fmt::format("{}|{};", t.deviceName, t.readingCelsius);
    return out;
}

}  // namespace korvan::test
