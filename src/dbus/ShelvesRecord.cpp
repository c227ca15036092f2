/*
 * Keeps the two-shelf record served over the bus, filling only the first shelf from the data
 * holders while the second keeps its defaults. Each update method overwrites one section of that
 * shelf. The supply slots are shared by three updates that build on each other: updateThermal
 * writes sensor readings and graded statuses, updateSupplies adds names and dates and counts
 * occupied slots into presentSupplies_, and updateOutput rates the load against the capacity for
 * that count.
 */
#include "dbus/ShelvesRecord.hpp"

#include <algorithm>
#include <cmath>
#include <iterator>

#include "data/ACInput.hpp"
#include "data/DCOutput.hpp"
#include "data/DeviceInfo.hpp"
#include "data/PSUInfo.hpp"
#include "data/Thermal.hpp"
#include "dbus/SupplySensorName.hpp"

namespace DBus {

namespace {

// Rated output capacity by number of present supplies.
struct SupplyCapacityRow {
    int supplies;
    double capacityWatts;
};

// Rows are searched by count, so their order does not matter for lookup, but the last row must
// stay the one-supply row because capacityRow falls back to it.
constexpr SupplyCapacityRow supplyCapacityTable[] = {
    {6, 21600.0}, {5, 18000.0}, {4, 14400.0}, {3, 10800.0}, {2, 7200.0}, {1, 3600.0},
};

// Runs at compile time: every count from 1 to the slot count must appear in the table, so an edit
// that drops a row fails the build.
constexpr bool capacityKnownForEveryCount() {
    for (int count = 1; count <= korvan::supplyUnits; ++count) {
        bool found = false;
        for (const auto& row : supplyCapacityTable) found = found || row.supplies == count;
        if (!found) return false;
    }
    return true;
}
static_assert(capacityKnownForEveryCount(),
              "the capacity table needs a row for every count of supplies a shelf can hold");

// The row of that many supplies; a count the table does not know gets the one-supply row.
const SupplyCapacityRow& capacityRow(int32_t supplies) {
    for (const auto& row : supplyCapacityTable) {
        if (row.supplies == supplies) return row;
    }
    // A count above the table, such as 7 passed to computeOutputLoad, gets 3600 W here.
    return supplyCapacityTable[std::size(supplyCapacityTable) - 1];
}

// A slot no read has written yet takes the supply's state as its status; otherwise the status
// the thermal section graded stays (a state such as "Enabled" never outranks a grade).
void mergeSupplyRecord(SupplyEntry& entry, const korvan::PowerSupplyRecord& record) {
    // A slot counts as untouched while it has the default name and all three sensors at zero; a
    // slot whose three sensors really read 0.0 also looks untouched.
    const bool untouched = entry.name == notAvailable && entry.sensor1 == 0.0 &&
                           entry.sensor2 == 0.0 && entry.sensor3 == 0.0;
    // Name and date always come from the record, so a later supplies update can rename an occupied
    // slot.
    entry.name = record.name;
    entry.productionDate = record.productionDate;
    if (untouched) {
        entry.status = record.state;
        entry.sensor1 = entry.sensor2 = entry.sensor3 = 0.0;
    }
}

// Units are 1-based; 0, negative units and units above the slot count are skipped by the callers.
bool isSupplyUnit(int unit) { return unit >= 1 && static_cast<size_t>(unit) <= supplySlots; }

}  // namespace

// Shelves are numbered from 1 in vector order, and liveShelf relies on shelf 1 being the first
// element.
ShelvesRecord::ShelvesRecord() {
    shelves_.reserve(shelfCount);
    for (uint32_t number = 1; number <= shelfCount; ++number) {
        shelves_.push_back(defaultShelf(number));
    }
}

void ShelvesRecord::resetToDefaults() {
    // Each shelf gets six default supply entries again; presentSupplies_ keeps its value until the
    // next supplies update recounts.
    for (auto& shelf : shelves_) shelf = defaultShelf(shelf.shelfNumber);
}

void ShelvesRecord::updateDeviceInfo(const korvan::DeviceInfo& deviceInfo) {
    DeviceIdentity& device = liveShelf().device;
    device.presence = deviceInfo.presence;
    device.model = deviceInfo.model;
    device.serialNumber = deviceInfo.serialNumber;
    device.uuid = deviceInfo.uuid;
    device.powerState = deviceInfo.powerState;
    device.state = deviceInfo.state;
    device.id = deviceInfo.id;
    device.firmwareVersion = deviceInfo.firmwareVersion;
}

void ShelvesRecord::updateInput(const korvan::ACInput& input) {
    // All six phase values are graded once, before the shelf is touched; the power row has no
    // grade and carries the holder's state text instead.
    const PhaseLevels levels = evaluations_.evaluateInputPhases(
        input.voltageLine1ToNeutral, input.voltageLine2ToNeutral, input.voltageLine3ToNeutral,
        input.currentAmpsLine1, input.currentAmpsLine2, input.currentAmpsLine3);
    ShelfInfo& shelf = liveShelf();
    shelf.inputCurrent = {"Input Current", input.currentAmpsLine1, input.currentAmpsLine2,
                          input.currentAmpsLine3, statusWord(phaseCurrentLevel(levels))};
    shelf.inputVoltage = {"Input Voltage", input.voltageLine1ToNeutral, input.voltageLine2ToNeutral,
                          input.voltageLine3ToNeutral, statusWord(phaseVoltageLevel(levels))};
    shelf.inputPower = {"Input Power", input.powerWattsLine1ToNeutral,
                        input.powerWattsLine2ToNeutral, input.powerWattsLine3ToNeutral,
                        input.state};
}

void ShelvesRecord::updateThermal(const korvan::Thermal& thermal) {
    ShelfInfo& shelf = liveShelf();
    // The summary is reset on every call and nothing below changes it; the readings go only to the
    // supply entries.
    shelf.thermal = {"Thermal Status", "No Valid Data"};
    for (const auto& reading : thermal.temperatures) {
        const auto numbers = parseSupplySensorName(reading.deviceName);
        if (!numbers) continue;
        const auto [supply, sensor] = *numbers;
        // The parser already limits the supply to 1..6; this check covers a supplies list shorter
        // than that.
        if (static_cast<size_t>(supply) > shelf.supplies.size()) continue;
        recordSensorReading(shelf.supplies[supply - 1], sensor, reading.readingCelsius);
    }
}

// Sensor 1 is the supply's ambient temperature: it alone is graded. A normal reading leaves
// a warning or an alarm in place; any other level replaces the status.
void ShelvesRecord::recordSensorReading(SupplyEntry& entry, int sensor, double celsius) {
    if (sensor == 2) {
        entry.sensor2 = celsius;
        return;
    }
    if (sensor == 3) {
        entry.sensor3 = celsius;
        return;
    }
    // Any sensor other than 2 or 3 lands here; the parser yields only 1 to 3.
    entry.sensor1 = celsius;
    // Example: a warning-level reading sets WARNING; a later normal reading leaves WARNING, while
    // a critical one overwrites it with ALARM.
    const uint8_t level = evaluations_.evaluate(Graded::AmbientTemperature, celsius);
    if (level != levelNormal) {
        entry.status = statusWord(level);
    } else if (entry.status != "ALARM" && entry.status != "WARNING") {
        entry.status = "OK";
    }
}

void ShelvesRecord::updateSupplies(const korvan::PSUInfo& supplies) {
    std::vector<SupplyEntry>& entries = liveShelf().supplies;
    // A list left short, for example by a decoded reply, is grown back to six slots before it is
    // indexed by unit.
    if (entries.size() < supplySlots) entries.resize(supplySlots);

    // Each supply in its own slot: unit n in entry n - 1. A unit the shelf reports as not
    // there is emptied, so that it no longer counts; a unit that failed otherwise keeps
    // what it had.
    for (int unit : supplies.absentUnits) {
        // The default entry has the default name, so the slot drops out of the count below.
        if (isSupplyUnit(unit)) entries[unit - 1] = {};
    }
    for (const korvan::PowerSupplyRecord& record : supplies.supplies) {
        if (isSupplyUnit(record.unit)) mergeSupplyRecord(entries[record.unit - 1], record);
    }
    // Only the first six entries are counted, so the value is 0 to 6; this is the only place it
    // changes.
    presentSupplies_ = static_cast<int32_t>(
        std::count_if(entries.begin(), entries.begin() + supplySlots,
                      [](const SupplyEntry& entry) { return entry.name != notAvailable; }));
}

void ShelvesRecord::updateOutput(const korvan::DCOutput& output) {
    // Uses the count from the latest updateSupplies; a count of zero gives 0 load and 0 capacity.
    const auto [load, capacity] =
        computeOutputLoad(presentSupplies_, output.powerWatts, output.voltage);
    const uint8_t voltageLevel = evaluations_.evaluate(Graded::OutputVoltage, output.voltage);
    const uint8_t currentLevel = evaluations_.evaluate(Graded::OutputCurrent, output.currentAmps);
    // The larger of the two level values decides the status.
    liveShelf().output = {"Combined Output",
                          output.currentAmps,
                          output.voltage,
                          output.powerWatts,
                          capacity,
                          load,
                          statusWord(std::max(voltageLevel, currentLevel))};
}

std::pair<double, double> computeOutputLoad(int32_t supplies, double powerWatts,
                                            double /*voltage*/) {
    // The negated comparison also catches a NaN power, so zero, negative and NaN power all give no
    // load.
    if (supplies <= 0 || !(powerWatts > 0.0)) return {0.0, 0.0};
    const double capacity = capacityRow(supplies).capacityWatts;
    if (!(capacity > 0.0)) return {0.0, capacity};
    // Example: 4 supplies give 14400 W; 7200 W is 50 percent, and 20000 W rounds to 139 and is
    // capped at 100.
    const double load = std::min(std::round(powerWatts / capacity * 100.0), 100.0);
    return {load, capacity};
}

std::string statusWord(int level) {
    switch (level) {
        case levelNormal:
            return "OK";
        case levelWarning:
            return "WARNING";
        case levelCritical:
            return "ALARM";
        default:
            return "UNKNOWN";
    }
}

}  // namespace DBus
